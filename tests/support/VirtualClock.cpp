/*
 * Keeps time as a start date plus an elapsed amount, with sleepers in a map ordered by deadline,
 * then by sequence number. sleep() adds an entry, and advance() removes and wakes those that are
 * due, running the event loop in between.
 */
#include "tests/support/VirtualClock.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace veltrane::testing {

VirtualClock::VirtualClock(Date start)
    : m_start(start)
{
}

VirtualClock::~VirtualClock()
{
    // A sleeper must never outlive its clock unresumed: end every pending sleep as cancelled.
    auto sleepers = std::move(m_sleepers);
    for (auto &[key, waker] : sleepers)
        waker.fail(std::make_exception_ptr(Cancelled()));
}

QCoro::Task<void> VirtualClock::sleep(Duration duration, CancellationToken token)
{
    token.throwIfCancelled();
    if (!(duration.count() > 0))
        co_return;
    WaitPoint wait(token);
    m_sleepers.emplace(std::pair {(m_elapsed + duration).count(), m_sequence++}, wait.waker());
    co_await wait;
}

void VirtualClock::advance(Duration duration)
{
    const Duration target = m_elapsed + duration;
    // Lets work already posted begin its sleeps before time moves.
    drainEvents();
    for (;;) {
        // Starts from the front each round, as a woken coroutine may have added a sleeper. In
        // advance(10) from 0, one that wakes at 3 and sleeps 4 more wakes again at 7.
        auto it = m_sleepers.begin();
        while (it != m_sleepers.end() && !it->second.isWaiting())
            it = m_sleepers.erase(it);
        if (it == m_sleepers.end() || it->first.first > target.count())
            break;
        m_elapsed = Duration(it->first.first);
        Waker waker = it->second;
        // Erased before waking, since resumed code may change the map.
        m_sleepers.erase(it);
        waker.wake();
        drainEvents();
    }
    m_elapsed = target;
}

void VirtualClock::setWallDate(Date date)
{
    // now() adds m_elapsed back, so it returns exactly `date` while deadlines stay put.
    m_start = date - m_elapsed;
}

int VirtualClock::pendingSleepers() const
{
    int count = 0;
    for (const auto &[key, waker] : m_sleepers)
        count += waker.isWaiting() ? 1 : 0;
    return count;
}

void drainEvents()
{
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace veltrane::testing
