#pragma once

#include "model/SharedTimerSource.h"
#include "planningcenter/PlanningCenterSample.h"

#include <QString>

#include <optional>

namespace veltrane {

// One poll's reading of the plan an automatic-plan source follows, for the service clock.
struct PlanningCenterFollowFrame {
    // The polled source, its selection naming the followed plan.
    SharedTimerSource source;
    // The followed plan's plan times.
    PlanningCenterSample times;
    // Its LIVE document, or the substitute sample when LIVE could not be read.
    PlanningCenterSample live;
    // Why LIVE could not be read.
    std::optional<QString> liveFailure;
    // What plan following has to tell the user, put in front of every reading's details.
    std::optional<QString> notice;
};

// Whether the automatic-plan selection's plan is over: every service time has ended by LIVE's
// clock, and LIVE reports nothing (no "Live" resource, or neither a current nor a next item),
// or no next item and a current one of this plan that has ended. Any doubt answers false; never
// throws.
bool isPlanFinished(const PlanningCenterSelection &selection, const PlanningCenterDocument &planTimes,
    const PlanningCenterDocument &live, Date sourceNow);

} // namespace veltrane
