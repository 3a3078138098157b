/*
 * Stamps documents with an estimate of the server's clock and the matching local time, so later
 * code can count on the server's time.
 */
#include "planningcenter/PlanningCenterSample.h"

#include <algorithm>
#include <utility>

namespace veltrane {

PlanningCenterSample PlanningCenterSample::make(
    PlanningCenterDocument document, const PlanningCenterHTTPResult &result, Date sentAt)
{
    // An exchange of 3 s gives 1.5 s of latency; one of 10 s gives 5 s, cut to the limit of 2 s.
    const double halfExchange = (result.receivedAt - sentAt).count() / 2;
    // A clock set back during the exchange (or a NaN) counts as no latency at all.
    const Duration latency(halfExchange > 0 ? std::min(halfExchange, latencyLimit.count()) : 0);
    return PlanningCenterSample {
        .document = std::move(document),
        .sourceNow = result.serverDate ? *result.serverDate + latency : result.receivedAt,
        .sampledAt = result.receivedAt,
    };
}

PlanningCenterSample PlanningCenterSample::substitute(const PlanningCenterSample &times, Date now)
{
    // With times sampled 4 s ago, the server clock moves on by 4 s; a negative difference adds
    // nothing.
    const double elapsed = (now - times.sampledAt).count();
    return PlanningCenterSample {
        .document = PlanningCenterDocument {},
        .sourceNow = times.sourceNow + Duration(elapsed > 0 ? elapsed : 0),
        .sampledAt = now,
    };
}

} // namespace veltrane
