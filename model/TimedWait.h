#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/WaitPoint.h"

namespace veltrane {

// A WaitPoint with a time limit: unless a Waker wakes it first, the wait fails with
// SharedTimerError(connection) once `limit` has passed on `clock`; `token` cancels it as usual.
// The limit ends with the wait's owner. Lives in the waiting coroutine's frame; single use.
class TimedWait {
public:
    TimedWait(Clock &clock, Duration limit, CancellationToken token);
    TimedWait(const TimedWait &) = delete;
    TimedWait &operator=(const TimedWait &) = delete;
    ~TimedWait();

    Waker waker() { return m_wait.waker(); }

    WaitPoint &operator co_await() { return m_wait; }

private:
    WaitPoint m_wait;
    CancellationSource m_limit;
};

} // namespace veltrane
