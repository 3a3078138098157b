#include "platform/Clock.h"
#include "platform/WaitPoint.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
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

// A one-shot timer on `clock` (CLOCK_BOOTTIME or CLOCK_MONOTONIC) whose expiry wakes one waiter.
class ClockTimer {
public:
    ClockTimer(clockid_t clock, Duration duration, Waker waker)
        : m_waker(std::move(waker))
    {
        m_fd = timerfd_create(clock, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd < 0) {
            m_waker.fail(std::make_exception_ptr(std::system_error(errno, std::generic_category(), "timerfd_create")));
            return;
        }
        // Capped at ten years: timerfd takes whole seconds in a time_t.
        const double seconds = std::min(duration.count(), 315'360'000.0);
        itimerspec spec {};
        spec.it_value.tv_sec = time_t(std::floor(seconds));
        spec.it_value.tv_nsec = long((seconds - std::floor(seconds)) * 1e9);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1; // zero would disarm the timer
        timerfd_settime(m_fd, 0, &spec, nullptr);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] {
            std::uint64_t expirations = 0;
            [[maybe_unused]] auto n = ::read(m_fd, &expirations, sizeof expirations);
            m_notifier->setEnabled(false);
            // From the event loop: the woken sleep ends its frame, which deletes this notifier.
            wakeLater(m_notifier, m_waker);
        });
    }

    ClockTimer(const ClockTimer &) = delete;
    ClockTimer &operator=(const ClockTimer &) = delete;

    ~ClockTimer()
    {
        delete m_notifier;
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    Waker m_waker;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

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
    token.throwIfCancelled();
    if (!(duration.count() > 0))
        co_return;
    WaitPoint wait(token);
    ClockTimer timer(CLOCK_BOOTTIME, duration, wait.waker());
    co_await wait;
}

QCoro::Task<void> SystemClock::sleepUptime(Duration duration, CancellationToken token)
{
    token.throwIfCancelled();
    if (!(duration.count() > 0))
        co_return;
    WaitPoint wait(token);
    ClockTimer timer(CLOCK_MONOTONIC, duration, wait.waker());
    co_await wait;
}

void SystemClock::sleepBlocking(Duration duration)
{
    if (!(duration.count() > 0))
        return;
    // An absolute deadline, so a signal that interrupts the sleep does not lengthen it.
    timespec deadline {};
    clock_gettime(CLOCK_BOOTTIME, &deadline);
    const double seconds = std::min(duration.count(), 315'360'000.0);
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
