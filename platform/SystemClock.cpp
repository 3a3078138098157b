#include "platform/Clock.h"
#include "platform/WaitPoint.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>

namespace veltrane {

namespace {

Duration readClock(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return Duration(double(ts.tv_sec) + double(ts.tv_nsec) / 1e9);
}

std::int64_t nanosecondsOf(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Waits are capped at ten years.
constexpr double longestWait = 315'360'000.0;

class SleepEntry;

// Every sleep on one clock (CLOCK_BOOTTIME or CLOCK_MONOTONIC): one timerfd, armed at the
// nearest deadline, and one notifier. Made on the first sleep, so it may precede the
// application object; its notifier is the application's child and goes with it.
class ClockTimer {
public:
    explicit ClockTimer(clockid_t clock)
        : m_clock(clock)
    {
    }
    ClockTimer(const ClockTimer &) = delete;
    ClockTimer &operator=(const ClockTimer &) = delete;
    ~ClockTimer();

private:
    friend class SleepEntry;
    // Equal deadlines keep their start order: a multimap inserts after its equal keys.
    using Queue = std::multimap<std::int64_t, SleepEntry *>;

    // The timerfd and its notifier, made when missing; false (errno set) when the timerfd
    // cannot be made.
    bool open();
    Queue::iterator add(std::int64_t deadline, SleepEntry *entry);
    void remove(Queue::iterator at);
    // Aims the timerfd at the nearest deadline, unless it goes off no later already.
    void arm();
    void expired();
    void wakeDue();

    clockid_t m_clock;
    int m_fd = -1;
    QPointer<QSocketNotifier> m_notifier;
    Queue m_queue;
    // The deadline the timerfd is aimed at, 0 when it is not (never yet, or gone off): never
    // later than the nearest deadline, earlier when that sleep has ended.
    std::int64_t m_armed = 0;
    bool m_wakePosted = false;
};

// One sleep's place in its clock's queue, in the sleeping frame: leaving the frame (woken,
// cancelled or destroyed) takes it out.
class SleepEntry {
public:
    SleepEntry(ClockTimer &timer, Duration duration, Waker waker)
        : m_waker(std::move(waker))
    {
        if (!timer.open()) {
            m_waker.fail(std::make_exception_ptr(std::system_error(errno, std::generic_category(), "timerfd_create")));
            return;
        }
        // Rounded up: a sleep never ends before its whole duration.
        const auto length
            = std::max<std::int64_t>(std::int64_t(std::ceil(std::min(duration.count(), longestWait) * 1e9)), 1);
        m_at = timer.add(nanosecondsOf(timer.m_clock) + length, this);
        m_timer = &timer;
    }
    SleepEntry(const SleepEntry &) = delete;
    SleepEntry &operator=(const SleepEntry &) = delete;

    ~SleepEntry()
    {
        if (m_timer)
            m_timer->remove(m_at);
    }

private:
    friend class ClockTimer;
    Waker m_waker;
    // Null once out of the queue.
    ClockTimer *m_timer = nullptr;
    ClockTimer::Queue::iterator m_at;
};

ClockTimer::~ClockTimer()
{
    // At exit: frames still asleep are never resumed, and must not reach back into this.
    for (auto &[deadline, entry] : m_queue)
        entry->m_timer = nullptr;
    delete m_notifier.data();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ClockTimer::open()
{
    if (m_fd < 0) {
        m_fd = timerfd_create(m_clock, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_armed = 0;
    }
    if (!m_notifier) {
        // A new application object (or the first): a wake posted to the last one was dropped.
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, QCoreApplication::instance());
        m_wakePosted = false;
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { expired(); });
    }
    return true;
}

ClockTimer::Queue::iterator ClockTimer::add(std::int64_t deadline, SleepEntry *entry)
{
    const auto at = m_queue.emplace(deadline, entry);
    if (at == m_queue.begin())
        arm();
    return at;
}

void ClockTimer::remove(Queue::iterator at)
{
    // The timer stays aimed at the removed deadline, if it was the nearest, and is aimed anew
    // when it goes off: most sleeps that end early are time limits of work that ended first,
    // often many in a row (a batch of probes), and each would cost a timerfd_settime.
    m_queue.erase(at);
}

void ClockTimer::arm()
{
    if (m_queue.empty())
        return;
    const std::int64_t deadline = m_queue.begin()->first;
    if (m_armed != 0 && m_armed <= deadline)
        return; // goes off in time, and is aimed anew then
    itimerspec spec {};
    spec.it_value.tv_sec = time_t(deadline / 1'000'000'000);
    spec.it_value.tv_nsec = long(deadline % 1'000'000'000);
    // An absolute time: a deadline that has already passed goes off at once.
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    m_armed = deadline;
}

void ClockTimer::expired()
{
    std::uint64_t expirations = 0;
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
        return; // re-armed between going off and this delivery
    m_armed = 0;
    if (m_queue.empty() || m_queue.begin()->first > nanosecondsOf(m_clock)) {
        arm(); // aimed at a sleep that has ended early
        return;
    }
    if (m_wakePosted)
        return;
    m_wakePosted = true;
    // From the event loop, never inside the notifier's signal.
    QMetaObject::invokeMethod(
        m_notifier, [this] { wakeDue(); }, Qt::QueuedConnection);
}

void ClockTimer::wakeDue()
{
    m_wakePosted = false;
    const std::int64_t now = nanosecondsOf(m_clock);
    // Each woken frame runs on at once and may start, cancel or end other sleeps (or run a
    // nested event loop in a test): the queue is read afresh every time. Taking the due ones
    // off the front leaves the timer alone; it is aimed once at the end.
    while (!m_queue.empty() && m_queue.begin()->first <= now) {
        SleepEntry *entry = m_queue.begin()->second;
        m_queue.erase(m_queue.begin());
        entry->m_timer = nullptr;
        const Waker waker = std::exchange(entry->m_waker, Waker());
        waker.wake();
    }
    arm();
}

ClockTimer &continuousTimer()
{
    static ClockTimer timer(CLOCK_BOOTTIME);
    return timer;
}

ClockTimer &uptimeTimer()
{
    static ClockTimer timer(CLOCK_MONOTONIC);
    return timer;
}

QCoro::Task<void> sleepOn(ClockTimer &timer, Duration duration, CancellationToken token)
{
    token.throwIfCancelled();
    if (!(duration.count() > 0))
        co_return;
    WaitPoint wait(token);
    const SleepEntry entry(timer, duration, wait.waker());
    co_await wait;
}

} // namespace

Date SystemClock::now() const
{
    return Date::fromUnixSeconds(readClock(CLOCK_REALTIME).count());
}

Duration SystemClock::uptime() const
{
    return readClock(CLOCK_MONOTONIC);
}

Duration SystemClock::continuousTime() const
{
    return readClock(CLOCK_BOOTTIME);
}

QCoro::Task<void> SystemClock::sleep(Duration duration, CancellationToken token)
{
    return sleepOn(continuousTimer(), duration, std::move(token));
}

QCoro::Task<void> SystemClock::sleepUptime(Duration duration, CancellationToken token)
{
    return sleepOn(uptimeTimer(), duration, std::move(token));
}

void SystemClock::sleepBlocking(Duration duration)
{
    if (!(duration.count() > 0))
        return;
    // An absolute deadline, so a signal that interrupts the sleep does not lengthen it.
    timespec deadline {};
    clock_gettime(CLOCK_BOOTTIME, &deadline);
    const double seconds = std::min(duration.count(), longestWait);
    deadline.tv_sec += time_t(std::floor(seconds));
    deadline.tv_nsec += long((seconds - std::floor(seconds)) * 1e9);
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) { }
}

SystemClock &SystemClock::shared()
{
    static SystemClock clock;
    return clock;
}

} // namespace veltrane
