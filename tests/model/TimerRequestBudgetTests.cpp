/*
 * Checks how TimerRequestBudget hands out request tokens: a burst up to the capacity, then a
 * steady refill, with a separate bucket for each key. Time comes from a virtual clock that the
 * tests advance by hand, so waits of many seconds finish at once and end at exact moments. A
 * wrapper coroutine runs acquire() and records how and when it ended in a shared struct, which the
 * tests read after moving the clock. Most tests empty the bucket first, because a caller waits
 * only when it finds no token.
 */
#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "model/TimerRequestBudget.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// How one acquire() ended, and when (continuous seconds of the virtual clock).
struct Take {
    // Set last by capture(), so once it is true the other fields are final; false means the caller
    // is still waiting.
    bool done = false;
    bool taken = false;
    std::optional<SharedTimerError::Case> error;
    bool cancelled = false;
    double at = -1;
};

// `task` and `take` are held by value in the coroutine frame, so they survive the suspension even
// if the test drops its own pointer. `clock` is a bare pointer and must outlive the call. An
// exception of a type not caught here leaves `done` false.
QCoro::Task<void> capture(QCoro::Task<void> task, std::shared_ptr<Take> take, VirtualClock *clock)
{
    try {
        co_await std::move(task);
        take->taken = true;
    } catch (const SharedTimerError &error) {
        take->error = error.code();
    } catch (const Cancelled &) {
        take->cancelled = true;
    }
    take->at = clock->continuousTime().count();
    take->done = true;
}

// Takes a token whenever one comes, for as long as `token` lets it: the competition that keeps
// another waiter from ever finding one.
QCoro::Task<void> takeEveryToken(TimerRequestBudget *budget, QString key, CancellationToken token, int *count)
{
    // The loop ends only by an exception, such as the one a cancelled token raises from acquire().
    // Until then it uses `budget` and `count` through bare pointers, so a test has to stop it
    // before those go out of scope.
    try {
        for (;;) {
            co_await budget->acquire(key, true, token);
            ++*count;
        }
    } catch (...) {
    }
}

class TimerRequestBudgetTest : public ::testing::Test {
protected:
    std::shared_ptr<Take> take(TimerRequestBudget &budget, const QString &key, bool wait, CancellationToken token = {})
    {
        auto outcome = std::make_shared<Take>();
        // A QCoro task starts at once and keeps running after its Task object is gone, so the
        // result can be dropped. By the time this returns, acquire() has either ended or reached
        // its first real suspension.
        capture(budget.acquire(key, wait, std::move(token)), outcome, &clock);
        return outcome;
    }

    // Takes `count` tokens that must be there at once.
    void drain(TimerRequestBudget &budget, const QString &key, int count)
    {
        for (int i = 0; i < count; ++i) {
            // Not waiting turns a missing token into a refusal rather than a pending call. The
            // ASSERT leaves only drain(), so the calling test carries on after a failure.
            auto outcome = take(budget, key, false);
            ASSERT_TRUE(outcome->taken) << "take " << i;
        }
    }

    VirtualClock clock;
};

struct BudgetCase {
    const char *name;
    TimerRequestBudget::Limits limits;
    // Stated apart from `limits`, so that changed limits fail the test instead of moving the
    // expectation with them.
    int burst;
    double interval; // seconds between tokens once the burst is spent
};

TEST_F(TimerRequestBudgetTest, AFullBucketGivesItsCapacityAtOnceThenOneTokenPerInterval)
{
    const BudgetCase cases[] = {
        {"shared", TimerRequestBudget::sharedLimits, 8, 0.75},
        {"planning center", TimerRequestBudget::planningCenterLimits, 6, 1.0 / 3.0},
        {"resi", TimerRequestBudget::resiStudioLimits, 4, 1.0},
    };
    for (const BudgetCase &c : cases) {
        SCOPED_TRACE(c.name);
        TimerRequestBudget budget(c.limits, clock);
        // The cases share one clock, which is past zero from the second case on, so times are
        // compared with this start.
        const double start = clock.continuousTime().count();
        drain(budget, u"host"_s, c.burst);

        auto refused = take(budget, u"host"_s, false);
        EXPECT_EQ(refused->error, SharedTimerError::rateLimited);
        EXPECT_EQ(refused->at, start);

        auto waiter = take(budget, u"host"_s, true);
        // For the shared limits this is 0.675 s, then 0.076 s more: 0.751 s in all, just past the
        // token due at 0.75 s. The recorded time must still be 0.75 s, the moment the waiter woke,
        // not the end of the advance.
        clock.advance(Duration(c.interval * 0.9));
        EXPECT_FALSE(waiter->done);
        clock.advance(Duration(c.interval * 0.1 + 0.001));
        ASSERT_TRUE(waiter->taken);
        EXPECT_NEAR(waiter->at - start, c.interval, 1e-6);

        // The waiter took the one token that had come; the next comes an interval later.
        EXPECT_EQ(take(budget, u"host"_s, false)->error, SharedTimerError::rateLimited);
        clock.advance(Duration(c.interval));
        EXPECT_TRUE(take(budget, u"host"_s, false)->taken);
    }
}

TEST_F(TimerRequestBudgetTest, AnIdleBucketRefillsUpToItsCapacityAndNoFurther)
{
    TimerRequestBudget budget(TimerRequestBudget::sharedLimits, clock);
    drain(budget, u"host"_s, 8);
    clock.advance(1.5s); // two tokens at 4/3 per second
    drain(budget, u"host"_s, 2);
    EXPECT_EQ(take(budget, u"host"_s, false)->error, SharedTimerError::rateLimited);

    // An hour at 4/3 per second would be 4800 tokens, yet only the capacity of 8 may be there.
    clock.advance(3600s);
    drain(budget, u"host"_s, 8);
    EXPECT_EQ(take(budget, u"host"_s, false)->error, SharedTimerError::rateLimited);
}

TEST_F(TimerRequestBudgetTest, KeysHaveBucketsOfTheirOwn)
{
    TimerRequestBudget budget(TimerRequestBudget::sharedLimits, clock);
    drain(budget, u"192.168.77.2"_s, 8);
    EXPECT_EQ(take(budget, u"192.168.77.2"_s, false)->error, SharedTimerError::rateLimited);
    drain(budget, u"192.168.77.3"_s, 8);
    drain(budget, QString(), 8);
}

TEST_F(TimerRequestBudgetTest, CallersWaitingTogetherAreServedInTheOrderTheyCame)
{
    TimerRequestBudget budget(TimerRequestBudget::sharedLimits, clock);
    drain(budget, u"host"_s, 8);
    std::vector<std::shared_ptr<Take>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(take(budget, u"host"_s, true));

    for (int served = 1; served <= 3; ++served) {
        // One interval plus a millisecond of slack: after three steps 2.253 s have passed, worth
        // 3.004 tokens, so each step serves exactly one more waiter.
        clock.advance(0.751s);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(waiters[std::size_t(i)]->taken, i < served) << "after " << served << " intervals, waiter " << i;
    }
}

TEST_F(TimerRequestBudgetTest, AWaiterThatNeverFindsATokenGivesUpOnceTwelveSecondsHavePassed)
{
    TimerRequestBudget budget(TimerRequestBudget::sharedLimits, clock);
    drain(budget, u"host"_s, 8);
    CancellationSource stopCompetitor;
    int competitorTokens = 0;
    // Started before the starved waiter, so it is first in line for the tokens that follow.
    takeEveryToken(&budget, u"host"_s, stopCompetitor.token(), &competitorTokens);
    auto starved = take(budget, u"host"_s, true);

    clock.advance(11.9s);
    EXPECT_FALSE(starved->done);
    clock.advance(0.6s);
    EXPECT_EQ(starved->error, SharedTimerError::rateLimited);
    EXPECT_GE(starved->at, 12.0);
    EXPECT_LT(starved->at, 13.0);
    // 12 s at 4/3 per second make 16; the seventeenth would come at 12.75 s, after the 12.5 s this
    // test advances.
    EXPECT_EQ(competitorTokens, 16); // every token of the twelve seconds went to the competitor

    // Ends the competitor while the budget and the counter it points to still exist.
    stopCompetitor.cancel();
    drainEvents();
}

TEST_F(TimerRequestBudgetTest, ASlowBucketIsCheckedEverySecondUntilTheWaitEnds)
{
    // One token per 100 s: the waiter's sleeps are capped at 1 s, so it notices the limit at 12 s.
    TimerRequestBudget budget({1, 0.01}, clock);
    drain(budget, u"host"_s, 1);
    auto waiter = take(budget, u"host"_s, true);
    clock.advance(11.999s);
    EXPECT_FALSE(waiter->done);
    clock.advance(0.002s);
    EXPECT_EQ(waiter->error, SharedTimerError::rateLimited);
    EXPECT_DOUBLE_EQ(waiter->at, 12.0);
}

TEST_F(TimerRequestBudgetTest, ACancelledCallerTakesNothing)
{
    TimerRequestBudget budget(TimerRequestBudget::sharedLimits, clock);
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_TRUE(take(budget, u"host"_s, false, cancelled.token())->cancelled);
    // Eight immediate takes succeed only if the cancelled call spent nothing.
    drain(budget, u"host"_s, 8); // still full

    CancellationSource source;
    auto waiter = take(budget, u"host"_s, true, source.token());
    clock.advance(0.5s);
    source.cancel();
    drainEvents();
    EXPECT_TRUE(waiter->cancelled);
    EXPECT_EQ(clock.pendingSleepers(), 0);
    // Now 0.8 s since the bucket was emptied, past the 0.75 s one token needs.
    clock.advance(0.3s);
    EXPECT_TRUE(take(budget, u"host"_s, false)->taken); // the token the waiter would have had
}

} // namespace
