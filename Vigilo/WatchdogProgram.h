#pragma once

#include "Vigilo/PulseLineInput.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "stage/message/StageMessagePulse.h"

#include <optional>

#include <qcoro/qcorotask.h>

namespace veltrane {

// Vigilo's one job: while the application's pulses arrive it waits; when they stop without a
// clean pulse (the pipe closed, or more than 4 s without a valid pulse) it looks at the Stage
// Message once and, when it still shows the application's text, replaces it with the
// disconnected notice. Never deletes the message, never restores the operator's text.
//
// Main thread only; all four pieces of state below are touched nowhere else.
class WatchdogProgram {
public:
    static constexpr Duration watchPeriod {0.25};
    static constexpr Duration silenceAllowed {4.0};

    // Reads pulses from `inputFD` (not closed here); `clock` drives the watch and the requests.
    WatchdogProgram(int inputFD, Clock &clock);
    WatchdogProgram(const WatchdogProgram &) = delete;
    WatchdogProgram &operator=(const WatchdogProgram &) = delete;

    // Runs the reader and the watch loop; ends once the watch is finished (a clean pulse, or the
    // clean-up done) and the reader has stopped. Never throws.
    QCoro::Task<void> watchPulses();
    // Reads pulses until a clean one or the end of input (which runs the clean-up).
    QCoro::Task<void> readPulses(CancellationToken token);
    // At most once per run: replaces the application's text on the Stage Message with the notice.
    QCoro::Task<void> cleanUpStageMessage();

    bool isWatchFinished() const { return m_watchFinished; }
    std::optional<StageMessagePulse> latestPulse() const { return m_latestPulse; }

private:
    Duration sinceLastPulse();

    Clock &m_clock;
    PulseLineInput m_input;
    std::optional<StageMessagePulse> m_latestPulse;
    std::optional<Duration> m_lastPulseTime; // on the continuous clock
    bool m_watchFinished = false;
    bool m_cleanUpStarted = false;
};

} // namespace veltrane
