#pragma once

#include "planningcenter/PlanningCenterDocument.h"
#include "planningcenter/PlanningCenterTransport.h"
#include "platform/Date.h"

namespace veltrane {

// A decoded answer stamped with Planning Center's clock. Countdowns are computed against
// `sourceNow` and run down from `sampledAt` on the local clock, so an offset between this
// computer's clock and Planning Center's does not shift them.
struct PlanningCenterSample {
    // The estimated one-way latency never exceeds this.
    static constexpr Duration latencyLimit {2};

    PlanningCenterDocument document;
    // Planning Center's clock when the answer arrived: its Date header plus half the exchange
    // (0...2 s); the arrival time when it sent no readable Date.
    Date sourceNow;
    // The local clock when the answer arrived.
    Date sampledAt;

    // The sample of `document`, which `result` carried for a request handed to the transport
    // at `sentAt` (local clock).
    static PlanningCenterSample make(
        PlanningCenterDocument document, const PlanningCenterHTTPResult &result, Date sentAt);

    // Stands in for a LIVE document that could not be read: empty, arrived `now` (local clock),
    // with Planning Center's clock carried on from the plan-times sample `times` by the local time
    // since (never backwards), so the countdowns keep running on Planning Center's time.
    static PlanningCenterSample substitute(const PlanningCenterSample &times, Date now);
};

} // namespace veltrane
