#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace veltrane::testing {

// Runs the event loop until `condition` holds (true) or `limit` of real time has passed
// (false). For socket traffic through the stub servers, which needs real I/O to settle; the
// limit is a guard against hangs, not a delay any test waits out.
inline bool processEventsUntil(
    const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    QDeadlineTimer deadline(limit);
    QEventLoop loop;
    QTimer tick;
    tick.start(std::chrono::milliseconds(1)); // so the loop never sleeps past a change
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for `duration` of real time: lets traffic in flight arrive when there is
// nothing to wait for. Keep it short.
inline void processEventsFor(std::chrono::milliseconds duration)
{
    processEventsUntil([] { return false; }, duration);
}

} // namespace veltrane::testing
