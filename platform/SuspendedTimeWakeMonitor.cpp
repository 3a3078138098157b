/*
 * Detects a suspend by polling: a coroutine remembers the last gap between the two clocks, sleeps,
 * reads the gap again and compares. It holds the monitor through a QPointer, since the monitor can
 * be destroyed during a sleep or inside a slot. The destructor cancels the task's token, and run()
 * ends quietly when the sleep throws.
 */
#include "platform/SuspendedTimeWakeMonitor.h"

namespace veltrane {

namespace {

Duration suspendedTime(const MonotonicClockPair &pair)
{
    return pair.boot - pair.monotonic;
}

} // namespace

MonotonicClockPair readMonotonicClockPair()
{
    const SystemClock &clock = SystemClock::shared();
    return {clock.uptime(), clock.continuousTime()};
}

SuspendedTimeWakeMonitor::SuspendedTimeWakeMonitor(
    Clock &clock, std::function<MonotonicClockPair()> readClocks, QObject *parent)
    : WakeMonitor(parent)
    , m_clock(clock)
    , m_readClocks(std::move(readClocks))
{
    m_task = SharedTask<void>::start(
        [monitor = QPointer(this)](CancellationToken token) { return run(monitor, std::move(token)); });
}

SuspendedTimeWakeMonitor::~SuspendedTimeWakeMonitor()
{
    m_task->cancel();
}

QCoro::Task<void> SuspendedTimeWakeMonitor::run(QPointer<SuspendedTimeWakeMonitor> monitor, CancellationToken token)
{
    if (!monitor)
        co_return;
    Duration suspended = suspendedTime(monitor->m_readClocks());
    while (monitor) {
        try {
            co_await monitor->m_clock.sleep(checkInterval, token);
        } catch (...) {
            co_return;
        }
        if (!monitor || token.isCancelled())
            co_return;
        const Duration now = suspendedTime(monitor->m_readClocks());
        // Only growth since the previous check counts: a gap going from 100 s to 104 s reports a
        // wake, from 104 s to 104.2 s does not.
        const bool woke = now - suspended >= minimumSuspend;
        suspended = now;
        if (woke)
            Q_EMIT monitor->woke();
    }
}

} // namespace veltrane
