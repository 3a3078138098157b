/*
 * Puts a time limit on a wait: a coroutine started by the constructor fails the wait with a
 * connection error once the limit passes, and destruction cancels that coroutine's sleep.
 */
#include "model/TimedWait.h"

#include "model/SharedTimerError.h"

#include <qcoro/qcorotask.h>

namespace veltrane {

namespace {

// Waker and token are taken by value because the coroutine outlives the constructor call; the
// clock is only referenced.
QCoro::Task<void> failAfter(Clock &clock, Duration limit, Waker waker, CancellationToken token)
{
    try {
        co_await clock.sleep(limit, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (waker.isWaiting())
        waker.fail(std::make_exception_ptr(SharedTimerError(SharedTimerError::connection)));
}

} // namespace

TimedWait::TimedWait(Clock &clock, Duration limit, CancellationToken token)
    : m_wait(token)
    , m_limit(CancellationSource::linkedTo(token))
{
    failAfter(clock, limit, m_wait.waker(), m_limit.token());
}

TimedWait::~TimedWait()
{
    m_limit.cancel();
}

} // namespace veltrane
