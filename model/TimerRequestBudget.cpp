/*
 * Hands out request tokens from one bucket per key, computing refills from elapsed time when a
 * caller looks instead of running a timer. A caller that finds less than one token fails or
 * sleeps, then looks again.
 */
#include "model/TimerRequestBudget.h"

#include "model/SharedTimerError.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

constexpr double waitLimitSeconds = 12;
constexpr double longestSleepSeconds = 1;

} // namespace

TimerRequestBudget::TimerRequestBudget(Limits limits, Clock &clock)
    : m_state(std::make_shared<State>(State {limits, clock, {}}))
{
}

QCoro::Task<void> TimerRequestBudget::acquire(QString key, bool wait, CancellationToken token)
{
    // run() is static and owns the state through its parameter, so a waiting call needs no budget
    // object.
    return run(m_state, std::move(key), wait, std::move(token));
}

QCoro::Task<void> TimerRequestBudget::run(std::shared_ptr<State> state, QString key, bool wait, CancellationToken token)
{
    const double start = state->clock.uptime().count();
    for (;;) {
        token.throwIfCancelled();
        const double now = state->clock.uptime().count();
        const auto found = state->buckets.constFind(key);
        const Bucket bucket = found != state->buckets.cend() ? *found : Bucket {state->limits.capacity, now};
        const double elapsed = now - bucket.updated;
        // A clock that went backwards (or a NaN) refills nothing rather than draining the bucket.
        const double refill = elapsed > 0 ? elapsed * state->limits.rate : 0;
        const double available = std::min(state->limits.capacity, bucket.tokens + refill);
        if (available >= 1) {
            state->buckets.insert(key, Bucket {available - 1, now});
            co_return;
        }
        // Written as a negated "less than", so a NaN time gives up instead of looping on.
        if (!wait || !(now < start + waitLimitSeconds))
            throw SharedTimerError(SharedTimerError::rateLimited);
        // With 0.2 tokens left at 4/3 per second the pause is 0.8 / (4/3) = 0.6 s.
        const double pause = std::min((1 - available) / state->limits.rate, longestSleepSeconds);
        co_await state->clock.sleep(Duration(pause), token);
    }
}

} // namespace veltrane
