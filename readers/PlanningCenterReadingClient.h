#pragma once

#include "model/SharedTimerReading.h"
#include "model/SharedTimerSource.h"
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/Cancellation.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrane {

// What the polled connection needs of the Planning Center client. The connection keeps one client
// for its whole life, so the client's caches and plan following carry over from read to read.
// Main thread only.
class PlanningCenterReadingClient {
public:
    virtual ~PlanningCenterReadingClient() = default;

    // The readings of one Planning Center source. Throws PlanningCenterError (and passes on the
    // errors of its account and transport); leaves in resolvedSelection() the selection it used.
    // Once `token` is cancelled it ends soon with Cancelled.
    virtual QCoro::Task<QList<SharedTimerReading>> fetchReadings(SharedTimerSource source, CancellationToken token) = 0;

    // The selection the last fetchReadings worked with (with the plan and plan time it followed
    // in automatic plan mode); none before the first.
    virtual std::optional<PlanningCenterSelection> resolvedSelection() const = 0;
};

} // namespace veltrane
