#pragma once

#include "model/SharedTimerSource.h"

#include <QString>
#include <QUuid>

namespace veltrane {

// The client's memory of the plan it followed last for a source in automatic plan mode, so that
// a source that has moved on does not walk the plans again from its stored plan on every poll.
// It applies only to the source it was made for while that source's selection is unchanged.
struct PlanningCenterPlanCursor {
    QUuid sourceID;
    // selectionFingerprint of the source's selection when the cursor was made.
    QString inputFingerprint;
    // The source, its selection naming the plan that was followed.
    SharedTimerSource source;

    bool operator==(const PlanningCenterPlanCursor &) const = default;
};

} // namespace veltrane
