#pragma once

#include "platform/Cancellation.h"
#include "platform/Date.h"

#include <qcoro/qcorotask.h>

namespace veltrane {

// The one source of time. Production code takes a Clock& and never reads time elsewhere, so
// tests can drive every interval with a VirtualClock. Main thread only.
class Clock {
public:
    virtual ~Clock() = default;

    // The wall date (can jump when the user or NTP sets the clock).
    virtual Date now() const = 0;
    // Monotonic time since an arbitrary start; stops while the machine sleeps.
    virtual Duration uptime() const = 0;
    // Monotonic time that keeps counting while the machine sleeps; sleep() runs on it.
    virtual Duration continuousTime() const = 0;

    // Resumes after `duration` of continuous time, or throws Cancelled as soon as `token` is
    // cancelled (or at once when it already is). A duration of zero or less does not suspend.
    virtual QCoro::Task<void> sleep(Duration duration, CancellationToken token = {}) = 0;
    // Like sleep(), but on uptime(): time spent suspended does not count.
    virtual QCoro::Task<void> sleepUptime(Duration duration, CancellationToken token = {}) = 0;
    // Blocks the calling thread for `duration` of continuous time. Only for main() before its
    // event loop runs, when nothing else waits on the thread (the single-instance start).
    virtual void sleepBlocking(Duration duration) = 0;
};

// The machine's clocks: CLOCK_REALTIME, CLOCK_MONOTONIC and CLOCK_BOOTTIME (a timerfd, so a
// 30 s wait still ends 30 s later when the machine slept in between). sleepUptime uses a
// CLOCK_MONOTONIC timerfd.
class SystemClock final : public Clock {
public:
    Date now() const override;
    Duration uptime() const override;
    Duration continuousTime() const override;
    QCoro::Task<void> sleep(Duration duration, CancellationToken token = {}) override;
    QCoro::Task<void> sleepUptime(Duration duration, CancellationToken token = {}) override;
    void sleepBlocking(Duration duration) override;

    // The process-wide instance.
    static SystemClock &shared();
};

} // namespace veltrane
