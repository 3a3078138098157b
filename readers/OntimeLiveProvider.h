#pragma once

#include "readers/LiveTimerProvider.h"
#include "readers/OntimeTimerState.h"

namespace veltrane {

// Ontime over its WebSocket at "/ws": every message merges into the runtime it has pushed so far
// (kept across runs) and, when it carries timers, reports all of them. Nothing to load before the
// socket opens, nothing to refresh. Main thread only.
class OntimeLiveProvider final : public LiveTimerProvider {
public:
    using LiveTimerProvider::LiveTimerProvider;

    QCoro::Task<std::optional<LiveTimerStreamAddress>> open(LiveTimerRun run) override;
    QCoro::Task<void> step(LiveTimerRun run, QByteArray message) override;

private:
    OntimeTimerState m_state;
};

} // namespace veltrane
