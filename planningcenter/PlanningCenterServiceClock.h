#pragma once

#include "model/SharedTimerReading.h"
#include "model/SharedTimerSource.h"
#include "planningcenter/PlanningCenterDocument.h"
#include "planningcenter/PlanningCenterSample.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrane {

// What one poll of a Planning Center source gathered for its countdowns.
struct PlanningCenterClockInputs {
    // Its id names the readings; its selection must be present and valid.
    SharedTimerSource source;
    // The plan's plan-times document.
    QList<PlanningCenterResource> planTimes;
    bool planTimesHasMore = false;
    // The plan's LIVE document, stamped with Planning Center's clock (or the substitute sample).
    PlanningCenterSample live;
    // The plan's items with their item times; none when they could not be loaded.
    std::optional<PlanningCenterDocument> items;
    // Why the items could not be loaded, shown in place of the generic texts.
    std::optional<QString> itemsFailure;
    // Why LIVE could not be read.
    std::optional<QString> liveFailure;
};

// The source's two countdowns, "Current service" ("service-end": the followed service's planned
// end) and then "LIVE item" ("live-item": the next item's planned start before LIVE starts, else
// the live item's deadline under the countdown mode), each only when it is a valid reading. All
// of it against the LIVE sample's sourceNow and stamped with its sampledAt; nothing is kept
// between polls. Throws PlanningCenterError::response for a missing or invalid selection,
// unusable plan times, and a fixed service time the plan does not have; every other problem is a
// text of the readings.
QList<SharedTimerReading> computePlanningCenterClock(const PlanningCenterClockInputs &inputs);

} // namespace veltrane
