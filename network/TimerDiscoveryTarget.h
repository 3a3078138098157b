#pragma once

#include "model/SharedTimerProvider.h"
#include "network/TimerSourceMatch.h"
#include "platform/Cancellation.h"
#include "platform/URL.h"

#include <QHashFunctions>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace veltrane {

// One candidate of a nearby-source search: an endpoint to verify as a source of `provider`, and
// a second address of the same service to try when the first gives nothing.
struct TimerDiscoveryTarget {
    SharedTimerProvider provider = SharedTimerProvider::proPresenter;
    // Already normalised by the endpoint rules.
    URL endpoint;
    std::optional<URL> fallbackEndpoint;

    bool operator==(const TimerDiscoveryTarget &) const = default;
};

inline size_t qHash(const TimerDiscoveryTarget &target, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(target.provider), target.endpoint.absoluteString(),
        target.fallbackEndpoint ? target.fallbackEndpoint->absoluteString() : QString(),
        target.fallbackEndpoint.has_value());
}

// The targets one search has taken, so that each is verified once. A search takes thousands, nearly
// all an IPv4 address and a port in their usual spelling: those are kept as one number each, the
// rest whole.
class TimerDiscoveryTargetSet {
public:
    // Adds `target`; true when no equal target was in the set.
    bool insert(const TimerDiscoveryTarget &target);

private:
    QSet<quint64> m_compact;
    QSet<TimerDiscoveryTarget> m_others;
};

// Verifies one target: its endpoint, then its fallback, giving the first match; none when
// neither answers as a source of its provider, and none once `token` is cancelled. Never throws.
using VerifyTarget
    = std::function<QCoro::Task<std::optional<TimerSourceMatch>>(TimerDiscoveryTarget, CancellationToken)>;

} // namespace veltrane
