#pragma once

#include "planningcenter/PlanningCenterDocument.h"
#include "planningcenter/PlanningCenterResource.h"
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/Date.h"

#include <QList>
#include <QString>

#include <optional>

// The timing values the service clock and plan following derive from Planning Center's plan
// times and items: pure computations on documents already fetched. Every operation that can fail
// throws PlanningCenterError::response and nothing else; nothing partial is returned.
//
// Vocabulary read (Planning Center's names):
//   PlanTime  attributes time_type, starts_at, ends_at
//   Item      attributes item_type, sequence, service_position, length, title
//   ItemTime  attributes exclude, length_offset, live_start_at, live_end_at;
//             relationships item, plan_time, plan
//   Live      relationships current_item_time, next_item_time
namespace veltrane::PlanningCenterClock {

// One service time of a plan.
struct Service {
    // The plan time's id.
    QString id;
    Date start;
    // None when missing, unreadable or earlier than the start (an end equal to the start stays).
    std::optional<Date> end;

    bool operator==(const Service &) const = default;
};

// The service of one plan-time resource: its id must be a valid Planning Center id, its
// attributes not empty and "starts_at" a date-time.
Service makeService(const PlanningCenterResource &planTime);

// The services of a plan-times document: its "PlanTime" resources of time type "service", sorted
// by start and then by id. Fails for a document with more pages (a partial list is never used),
// for none, for a repeated id, and when makeService fails on any of them. Never empty.
QList<Service> services(const QList<PlanningCenterResource> &data, bool hasMore);

// The service in progress at `now` (start <= now < end, or no end) in a list sorted as services()
// sorts: among overlapping ones the one that starts latest (on equal starts, the greater id).
std::optional<Service> currentService(const QList<Service> &services, Date now);

// When the item `itemID` is planned to end in `service`, from the plan's items document (its items
// with their item times included). Headers are skipped and items excluded from the service are
// left out; every other item must be well formed, or the whole schedule fails. "pre" items run back
// to back up to the service's start, "during" items from its start, "post" items from its end.
// Fails for a document with more pages or more than 500 items, an excluded or unknown item, a
// schedule of more than 7 days, and a "post" item of a service without an end.
Date plannedItemEnd(const QString &itemID, const Service &service, const PlanningCenterDocument &items);

// plannedItemEnd less the item's own length.
Date plannedItemStart(const QString &itemID, const Service &service, const PlanningCenterDocument &items);

// The next item time that LIVE names while no item is live, when it is one the clock may count
// to: LIVE writes its current item time explicitly as null, and the next one has not started or
// ended (both times present and null), is not excluded, and belongs to the selection's plan.
// `next` itself, or nullptr.
const PlanningCenterResource *upcomingItemTime(
    const PlanningCenterResource *live, const PlanningCenterResource *next, const PlanningCenterSelection &selection);

// The relationships' "plan_time" names the service.
bool belongsToService(
    const Service &service, const std::optional<PlanningCenterResource::Relationships> &relationships);

} // namespace veltrane::PlanningCenterClock
