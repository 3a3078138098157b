/*
 * Turns plan times into sorted services and adds up item lengths around them to date the planned
 * start or end of an item. services() builds each entry with makeService; plannedItemEnd sums what
 * plannedItems lets through, and plannedItemStart goes back from that end by one length. The
 * functions share no state, and malformed documents leave through fail(). The LIVE checks at the
 * end report a mismatch as nullptr or false instead.
 */
#include "planningcenter/PlanningCenterClock.h"

#include "planningcenter/records/PlanningCenterError.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::PlanningCenterClock {

namespace {

constexpr double sequenceLimit = 100'000;
constexpr double itemLengthLimit = 86'400;
// Seven days of planned items before or after one point of a service.
constexpr double scheduleLimit = 604'800;

[[noreturn]] void fail()
{
    throw PlanningCenterError(PlanningCenterError::response);
}

// One item that counts toward the schedule of one service time.
struct Planned {
    QString id;
    double sequence; // whole, 0...100000, unique within the plan
    QString position; // "pre", "during" or "post"
    double length; // seconds, 0...86400
};

bool isItemLength(std::optional<double> length)
{
    return length && *length >= 0 && *length <= itemLengthLimit;
}

// The item times of `service`, by the id of the item they time.
QHash<QString, QList<const PlanningCenterResource *>> itemTimesByItem(
    const QList<PlanningCenterResource> &included, const Service &service)
{
    // The lists point into `included`, so the map must not outlive the items document or see it
    // modified.
    QHash<QString, QList<const PlanningCenterResource *>> byItem;
    for (const PlanningCenterResource &resource : included) {
        if (resource.type != u"ItemTime" || resource.relatedID(u"plan_time"_s) != service.id)
            continue;
        if (const std::optional<QString> item = resource.relatedID(u"item"_s))
            byItem[*item].append(&resource);
    }
    return byItem;
}

// The items of `items` that count in `service`, in document order; fails at the first item that
// is not well formed.
QList<Planned> plannedItems(const PlanningCenterDocument &items, const Service &service)
{
    if (items.hasMore || items.data.size() > PlanningCenterDocument::dataLimit)
        fail();
    const QHash<QString, QList<const PlanningCenterResource *>> itemTimes = itemTimesByItem(items.included, service);
    QList<Planned> planned;
    QSet<QString> ids;
    QSet<double> sequences;
    for (const PlanningCenterResource &item : items.data) {
        // Headers are passed over before any check, so their ids and sequences can neither fail
        // nor clash.
        if (item.type != u"Item" || item.stringAttribute(u"item_type"_s) == u"header")
            continue;
        if (!isValidPlanningCenterID(item.id) || ids.contains(item.id))
            fail();
        ids.insert(item.id);

        const std::optional<double> sequence = item.numberAttribute(u"sequence"_s);
        // Checked before exclusion is known, so an excluded item still may not repeat a sequence.
        // Whole numbers in this range are exact as doubles, which makes the set lookup reliable.
        if (!sequence || *sequence < 0 || *sequence > sequenceLimit || std::trunc(*sequence) != *sequence
            || sequences.contains(*sequence))
            fail();
        sequences.insert(*sequence);

        const std::optional<QString> position = item.stringAttribute(u"service_position"_s);
        if (!position || (*position != u"pre" && *position != u"during" && *position != u"post"))
            fail();

        // An item with no item time for this service fails the schedule, since nothing says
        // whether it counts.
        const QList<const PlanningCenterResource *> times = itemTimes.value(item.id);
        if (times.isEmpty())
            fail();
        // Several item times may time one item in the same service. They must all give the same
        // readable "exclude"; one true and one false fails.
        const std::optional<bool> excluded = times.front()->attributes.value(u"exclude"_s).boolean();
        const bool agree = std::all_of(times.cbegin(), times.cend(), [&excluded](const PlanningCenterResource *time) {
            return time->attributes.value(u"exclude"_s).boolean() == excluded;
        });
        if (!excluded || !agree)
            fail();
        // The length of an excluded item is never looked at, so a missing one does no harm.
        if (*excluded)
            continue;

        const std::optional<double> length = item.numberAttribute(u"length"_s);
        if (!isItemLength(length))
            fail();
        planned.append(Planned {item.id, *sequence, *position, *length});
    }
    return planned;
}

} // namespace

Service makeService(const PlanningCenterResource &planTime)
{
    if (!isValidPlanningCenterID(planTime.id) || planTime.attributes.isEmpty())
        fail();
    const std::optional<Date> start = planTime.dateAttribute(u"starts_at"_s);
    if (!start)
        fail();
    // An end before the start is dropped rather than refused: from 10:00 to 9:00 becomes a service
    // from 10:00 without an end. currentService then treats it as running on, and plannedItemEnd
    // cannot place "post" items in it.
    std::optional<Date> end = planTime.dateAttribute(u"ends_at"_s);
    if (end && *end < *start)
        end.reset();
    return Service {planTime.id, *start, end};
}

QList<Service> services(const QList<PlanningCenterResource> &data, bool hasMore)
{
    if (hasMore)
        fail();
    QList<Service> result;
    QSet<QString> ids;
    for (const PlanningCenterResource &resource : data) {
        // Other time types are left out before the id check, so ids must be unique only among the
        // services.
        if (resource.type != u"PlanTime" || resource.stringAttribute(u"time_type"_s) != u"service")
            continue;
        if (ids.contains(resource.id))
            fail();
        ids.insert(resource.id);
        result.append(makeService(resource));
    }
    if (result.isEmpty())
        fail();
    // Ids are ASCII, so QString's order is byte order.
    std::stable_sort(result.begin(), result.end(),
        [](const Service &a, const Service &b) { return a.start < b.start || (a.start == b.start && a.id < b.id); });
    return result;
}

std::optional<Service> currentService(const QList<Service> &services, Date now)
{
    // Going backwards finds the latest start first. With 9:00 to 11:00 and 10:00 to 10:30, 10:15
    // gives the second service, while 10:30 gives the first because an end is exclusive.
    for (auto it = services.crbegin(); it != services.crend(); ++it) {
        if (it->start <= now && (!it->end || *it->end > now))
            return *it;
    }
    return std::nullopt;
}

Date plannedItemEnd(const QString &itemID, const Service &service, const PlanningCenterDocument &items)
{
    const QList<Planned> planned = plannedItems(items, service);
    const auto target = std::find_if(
        planned.cbegin(), planned.cend(), [&itemID](const Planned &entry) { return entry.id == itemID; });
    if (target == planned.cend())
        fail();
    // Sequences decide which items are summed, so document order does not matter. For "pre" items
    // of 300 and 120 seconds before 10:00, the first sums only the 120 after it and ends at 9:58.
    // For "during" items of 60 and 180 seconds, the second sums both and ends at 10:04.
    const bool before = target->position == u"pre";
    double sum = 0;
    for (const Planned &entry : planned) {
        if (entry.position != target->position)
            continue;
        // Pre-service items end at the start, so the later ones stand between the target and it.
        if (before ? entry.sequence > target->sequence : entry.sequence <= target->sequence)
            sum += entry.length;
    }
    if (sum > scheduleLimit)
        fail();
    if (before)
        return service.start - Duration(sum);
    if (target->position == u"during")
        return service.start + Duration(sum);
    // A missing end matters only here; "pre" and "during" items have returned already.
    if (!service.end)
        fail();
    return *service.end + Duration(sum);
}

Date plannedItemStart(const QString &itemID, const Service &service, const PlanningCenterDocument &items)
{
    // Runs first because it checks the whole schedule and fails for an unknown or excluded item.
    // An item of 300 seconds that ends at 9:58 starts at 9:53.
    const Date end = plannedItemEnd(itemID, service, items);
    const auto item
        = std::find_if(items.data.cbegin(), items.data.cend(), [&itemID](const PlanningCenterResource &resource) {
              return resource.type == u"Item" && resource.id == itemID;
          });
    const std::optional<double> length = item == items.data.cend() ? std::nullopt : item->numberAttribute(u"length"_s);
    if (!isItemLength(length))
        fail();
    return end - Duration(*length);
}

const PlanningCenterResource *upcomingItemTime(
    const PlanningCenterResource *live, const PlanningCenterResource *next, const PlanningCenterSelection &selection)
{
    if (!live || !live->relationships)
        return nullptr;
    const auto current = live->relationships->constFind(u"current_item_time"_s);
    if (current == live->relationships->cend() || !current->isExplicitNull)
        return nullptr;
    if (!next || next->attributes.isEmpty())
        return nullptr;
    // Present and null: a missing key says nothing about whether the item has started.
    for (const QString &key : {u"live_start_at"_s, u"live_end_at"_s}) {
        const auto value = next->attributes.constFind(key);
        if (value == next->attributes.cend() || !value->isNull())
            return nullptr;
    }
    // The comparison is with an optional, so a missing or unreadable "exclude" is rejected just
    // like true.
    if (next->attributes.value(u"exclude"_s).boolean() != false)
        return nullptr;
    if (next->relatedID(u"plan"_s) != selection.planID)
        return nullptr;
    // Still the caller's pointer, valid only as long as the document that holds it.
    return next;
}

bool belongsToService(const Service &service, const std::optional<PlanningCenterResource::Relationships> &relationships)
{
    if (!relationships)
        return false;
    const auto planTime = relationships->constFind(u"plan_time"_s);
    return planTime != relationships->cend() && planTime->data && planTime->data->id == service.id;
}

} // namespace veltrane::PlanningCenterClock
