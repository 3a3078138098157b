#pragma once

#include "readers/LiveTimerProvider.h"

namespace veltrane {

// CueTimer over a raw TCP stream of "$"-terminated JSON status frames: each complete frame is
// reported, then counts as contact. Main thread only.
class CueTimerLiveProvider final : public LiveTimerProvider {
public:
    using LiveTimerProvider::LiveTimerProvider;

    // The endpoint's host and port; throws SharedTimerError(address) when it has neither.
    QCoro::Task<std::optional<LiveTimerStreamAddress>> open(LiveTimerRun run) override;
    QCoro::Task<void> step(LiveTimerRun run, QByteArray chunk) override;

private:
    QByteArray m_buffer; // the run's bytes after the last "$": an unfinished frame
};

} // namespace veltrane
