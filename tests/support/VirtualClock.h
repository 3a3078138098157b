#pragma once

#include "platform/Clock.h"
#include "platform/WaitPoint.h"

#include <cstdint>
#include <map>
#include <utility>

namespace veltrane::testing {

// A clock that only moves when the test says so. advance() wakes the sleepers whose time has
// come one at a time, earliest deadline first (equal deadlines in the order they began
// sleeping), with now() set to each sleeper's deadline as it wakes; a sleeper that starts a new
// sleep inside the window is woken in the same advance when its turn comes.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Date start = Date::fromReferenceSeconds(800'000'000));
    ~VirtualClock() override;

    Date now() const override { return m_start + m_elapsed; }
    Duration uptime() const override { return m_uptimeBase + m_elapsed; }
    Duration continuousTime() const override { return m_elapsed; }
    QCoro::Task<void> sleep(Duration duration, CancellationToken token = {}) override;
    // Uptime and continuous time move together here.
    QCoro::Task<void> sleepUptime(Duration duration, CancellationToken token = {}) override
    {
        ++m_uptimeSleeps;
        return sleep(duration, token);
    }

    // The blocked caller is the test itself: the clock moves on by `duration` at once.
    void sleepBlocking(Duration duration) override { advance(duration); }

    // Moves time forward by `duration`, waking sleepers in order; between wakes it lets the
    // event loop deliver what the woken coroutines posted, so chains of work settle.
    void advance(Duration duration);
    // Jumps the wall date alone (a user setting the clock); sleepers are not affected.
    void setWallDate(Date date);
    // Number of sleeps still waiting.
    int pendingSleepers() const;
    // Number of sleeps begun so far, ended or not: a new one shows that some coroutine moved on.
    std::uint64_t sleepsBegun() const { return m_sequence; }
    // Number of those begun by sleepUptime.
    std::uint64_t uptimeSleepsBegun() const { return m_uptimeSleeps; }

private:
    Date m_start;
    Duration m_elapsed {0};
    Duration m_uptimeBase {1000};
    std::uint64_t m_sequence = 0;
    std::uint64_t m_uptimeSleeps = 0;
    std::multimap<std::pair<double, std::uint64_t>, Waker> m_sleepers;
};

// Lets the event loop deliver everything already posted (queued calls, cancellations, socket
// events that are ready), a few rounds deep, without waiting for real time to pass.
void drainEvents();

} // namespace veltrane::testing
