/*
 * Checks the coroutine building blocks: timed sleeps on a clock moved by hand and on the real
 * system clock, one-shot wake-ups, a task whose result is shared, and a group of child tasks. Most
 * coroutines are started without being awaited and append tags to a vector owned by the test. The
 * test then moves time, cancels, wakes or turns the event loop, and compares the vector. Tags land
 * in resume order, so one comparison covers both how each coroutine ended and in what sequence.
 * The vector is handed over by pointer and has to outlive any coroutine that may still write to
 * it.
 */
#include "platform/SharedTask.h"
#include "platform/WaitPoint.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SocketActivationProbe.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <vector>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

// Records how a sleep ended: tag 7 is logged as 7 when woken and as -7 when cancelled, so tags
// must not be zero. Cancelled is caught here, so the returned task finishes normally either way,
// and a caller awaiting it sees no exception.
QCoro::Task<void> sleepThenLog(Clock &clock, Duration d, int tag, std::vector<int> *log, CancellationToken token = {})
{
    try {
        co_await clock.sleep(d, token);
        log->push_back(tag);
    } catch (const Cancelled &) {
        log->push_back(-tag);
    }
}

} // namespace

TEST(VirtualClock, WakesSleepersInDeadlineOrderThenStartOrder)
{
    VirtualClock clock;
    std::vector<int> log;
    sleepThenLog(clock, 3s, 3, &log);
    sleepThenLog(clock, 1s, 1, &log);
    sleepThenLog(clock, 2s, 21, &log);
    sleepThenLog(clock, 2s, 22, &log);
    // Passes the 1s deadline and stops just short of 2s, so tag 1 alone is logged.
    clock.advance(1.999s);
    EXPECT_EQ(log, (std::vector<int> {1}));
    // Crosses the deadlines at 2s and 3s in one step. 21 and 22 share theirs, so their start order
    // decides, and 3 comes last although it was started first.
    clock.advance(10s);
    EXPECT_EQ(log, (std::vector<int> {1, 21, 22, 3}));
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(VirtualClock, NowIsTheSleepersDeadlineWhenItWakesAndChainedSleepsRunInOneAdvance)
{
    VirtualClock clock;
    const Date start = clock.now();
    std::vector<double> wokeAt;
    // Captures would live in the lambda object, not in the coroutine's frame, so the state is
    // handed in as parameters.
    auto loop = [](Clock &c, Date origin, std::vector<double> *out) -> QCoro::Task<void> {
        for (int i = 0; i < 3; ++i) {
            co_await c.sleep(2s);
            out->push_back((c.now() - origin).count());
        }
    };
    loop(clock, start, &wokeAt);
    // The sleeps end 2s, 4s and 6s after the origin. The second one only starts when the first
    // wakes, yet it must still end within this call, while the third stays pending. Logging 2 and
    // 4 instead of 5 shows that now() stands on the deadline while the sleeper runs.
    clock.advance(5s);
    EXPECT_EQ(wokeAt, (std::vector<double> {2, 4}));
    // Once the sleepers are served, the clock stands at the full 5s, not at the last deadline it
    // met.
    EXPECT_DOUBLE_EQ((clock.now() - start).count(), 5);
    clock.advance(1s);
    EXPECT_EQ(wokeAt, (std::vector<double> {2, 4, 6}));
}

TEST(VirtualClock, CancelledSleepResumesWithCancelledAndIsNotWokenLater)
{
    VirtualClock clock;
    std::vector<int> log;
    CancellationSource source;
    sleepThenLog(clock, 30s, 7, &log, source.token());
    source.cancel();
    EXPECT_TRUE(log.empty()); // cancel() never re-enters the waiter directly
    drainEvents();
    EXPECT_EQ(log, (std::vector<int> {-7}));
    // Goes past the 30s deadline: a cancelled sleeper still in the queue would be woken here a
    // second time.
    clock.advance(60s);
    EXPECT_EQ(log, (std::vector<int> {-7}));
}

TEST(VirtualClock, SleepWithAlreadyCancelledTokenThrowsAtOnce)
{
    VirtualClock clock;
    std::vector<int> log;
    CancellationSource source;
    source.cancel();
    // No events are drained after this call. With a token cancelled beforehand, the sleep has to
    // throw during the call itself, unlike a cancellation that arrives while it waits.
    sleepThenLog(clock, 1s, 4, &log, source.token());
    EXPECT_EQ(log, (std::vector<int> {-4}));
}

TEST(VirtualClock, DestroyingTheClockEndsPendingSleepsAsCancelled)
{
    // Declared outside the clock's scope because the sleeper may write its -9 after the clock is
    // gone.
    std::vector<int> log;
    {
        VirtualClock clock;
        sleepThenLog(clock, 5s, 9, &log);
    }
    drainEvents();
    EXPECT_EQ(log, (std::vector<int> {-9}));
}

TEST(SystemClock, SleepsOnTheContinuousClockAndCancelWakesAtOnce)
{
    auto &clock = SystemClock::shared();
    const auto before = clock.continuousTime();
    runCoroutine(clock.sleep(0.02s));
    // The bound leaves 1 ms of tolerance under the 20 ms asked for. There is no upper bound, since
    // a busy machine may wake the sleeper late.
    EXPECT_GE((clock.continuousTime() - before).count(), 0.019);

    CancellationSource source;
    std::vector<int> log;
    // An hour is far beyond the one-second limit checked below, so nothing but the cancellation
    // can end this sleep in time.
    sleepThenLog(clock, 3600s, 1, &log, source.token());
    // The lambda keeps its own copy of the source. Cancelling through that copy must reach the
    // token taken from the original, so copies have to share one state.
    QTimer::singleShot(1ms, [source] { source.cancel(); });
    const auto started = clock.continuousTime();
    // The long sleep was started without keeping its task, so there is nothing to await. This loop
    // keeps events running in 5 ms steps until the sleeper has logged something.
    runCoroutine([](std::vector<int> *l) -> QCoro::Task<void> {
        while (l->empty())
            co_await SystemClock::shared().sleep(0.005s);
    }(&log));
    EXPECT_EQ(log, (std::vector<int> {-1}));
    EXPECT_LT((clock.continuousTime() - started).count(), 1.0);
}

TEST(SystemClock, SleepsBlockingOnTheContinuousClock)
{
    auto &clock = SystemClock::shared();
    const auto before = clock.continuousTime();
    clock.sleepBlocking(0.02s);
    EXPECT_GE((clock.continuousTime() - before).count(), 0.019);
}

TEST(SystemClock, SleepsOnUptimeAndCancelWakesAtOnce)
{
    auto &clock = SystemClock::shared();
    const auto before = clock.uptime();
    runCoroutine(clock.sleepUptime(0.02s));
    EXPECT_GE((clock.uptime() - before).count(), 0.019);

    CancellationSource source;
    QTimer::singleShot(1ms, [source] { source.cancel(); });
    const auto started = clock.uptime();
    // Awaited directly, so Cancelled comes out of runCoroutine instead of being turned into a
    // negative tag.
    EXPECT_THROW(runCoroutine(clock.sleepUptime(3600s, source.token())), Cancelled);
    EXPECT_LT((clock.uptime() - started).count(), 1.0);
}

namespace {

// The two timelines of the system clock, each with its own timer.
struct SystemTimeline {
    const char *name;
    // Plain function pointers are enough, as the lambdas in the table capture nothing and reach
    // the clock through shared().
    QCoro::Task<void> (*sleep)(Duration, CancellationToken);
    Duration (*read)();
};

// Each row must pair a sleep with the reading of the same timeline; otherwise the check for early
// wakes would compare two different clocks.
const SystemTimeline systemTimelines[] = {
    {"continuous time", [](Duration d, CancellationToken t) { return SystemClock::shared().sleep(d, std::move(t)); },
        [] { return SystemClock::shared().continuousTime(); }},
    {"uptime", [](Duration d, CancellationToken t) { return SystemClock::shared().sleepUptime(d, std::move(t)); },
        [] { return SystemClock::shared().uptime(); }},
};

// The defaulted comparison lets whole vectors be compared, so a wrong order, a wrong kind of
// ending and an early wake all fail the same check.
struct SleepEnd {
    int tag; // negative when cancelled
    bool early; // woken before its whole duration had passed
    bool operator==(const SleepEnd &) const = default;
};

// The timeline is taken by value, so the frame has its own copy for the reading after the sleep.
QCoro::Task<void> sleepOnTimeline(
    SystemTimeline timeline, Duration d, int tag, std::vector<SleepEnd> *ends, CancellationToken token)
{
    // Read before the sleep begins, so the time measured afterwards covers all of it.
    const Duration start = timeline.read();
    try {
        co_await timeline.sleep(d, token);
        ends->push_back({tag, timeline.read() - start < d});
    } catch (const Cancelled &) {
        // A cancelled sleep is expected to stop short of its duration, so it is not marked as
        // early.
        ends->push_back({-tag, false});
    }
}

} // namespace

// Real sleeps of a few milliseconds, so the shared timer goes off, is aimed anew and goes off
// again within each case.
TEST(SystemClock, SleepsShareOneTimerAndEndInDeadlineOrder)
{
    enum class Ending { woken, cancelledAtOnce, cancelledOnceTheOthersEnded };
    struct Sleep {
        double milliseconds;
        int tag;
        Ending ending = Ending::woken;
    };
    struct Case {
        const char *name;
        std::vector<Sleep> sleeps; // started in this order, in one turn
        // Expected tags in the order the sleeps end, negative for cancelled ones.
        std::vector<int> ends;
    };
    constexpr auto atOnce = Ending::cancelledAtOnce;
    const Case cases[] = {
        {"different lengths end in deadline order, the nearest started last", {{6, 1}, {4, 2}, {2, 3}}, {3, 2, 1}},
        {"the timer is aimed anew after the nearest ends", {{2, 1}, {9, 2}, {5, 3}}, {1, 3, 2}},
        {"equal lengths end in start order", {{3, 1}, {3, 2}, {3, 3}}, {1, 2, 3}},
        {"a short sleep started after a long one ends while the long one waits",
            {{10'000, 1, Ending::cancelledOnceTheOthersEnded}, {2, 2}}, {2, -1}},
        {"a cancelled nearest sleep neither wakes nor holds up the others", {{2, 1, atOnce}, {4, 2}, {4, 3}},
            {-1, 2, 3}},
        {"a cancelled sleep between others", {{2, 1}, {4, 2, atOnce}, {6, 3}}, {-2, 1, 3}},
        {"a cancelled last sleep leaves the others", {{2, 1}, {3, 2}, {9, 3, atOnce}}, {-3, 1, 2}},
    };
    for (const SystemTimeline &timeline : systemTimelines) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(timeline.name) + ": " + c.name);
            std::vector<SleepEnd> ends;
            CancellationSource atOnceSource;
            CancellationSource laterSource;
            // Counts the sleeps that end without laterSource. In the case with the 10,000 ms sleep
            // it is 1, so the first wait below is over once tag 2 has ended.
            std::size_t endingFirst = 0;
            for (const Sleep &sleep : c.sleeps) {
                const bool later = sleep.ending == Ending::cancelledOnceTheOthersEnded;
                endingFirst += later ? 0 : 1;
                // Durations are in seconds, so 6 ms becomes 0.006.
                sleepOnTimeline(timeline, Duration(sleep.milliseconds / 1000), sleep.tag, &ends,
                    sleep.ending == atOnce ? atOnceSource.token()
                        : later            ? laterSource.token()
                                           : CancellationToken());
            }
            // Comes before the event loop has turned since the sleeps were started, so no wake has
            // been delivered yet. That is why the tags cancelled at once stand first in the
            // expected lists.
            atOnceSource.cancel();
            // The 2s limit is well below the 10s sleep: if the short sleep were held up behind the
            // long one, this would time out.
            ASSERT_TRUE(processEventsUntil([&] { return ends.size() >= endingFirst; }, 2s));
            laterSource.cancel();
            ASSERT_TRUE(processEventsUntil([&] { return ends.size() == c.sleeps.size(); }, 2s));
            std::vector<SleepEnd> expected;
            for (int tag : c.ends)
                expected.push_back({tag, false});
            EXPECT_EQ(ends, expected);
        }
    }
}

// A frame that ends after its time is up but before its wake is delivered (its cancellation is
// queued ahead of the timer's wake): it leaves the queue, and the sleep due with it still ends.
TEST(SystemClock, ASleepEndedBetweenItsTimerAndItsWakeIsLeftOut)
{
    for (const SystemTimeline &timeline : systemTimelines) {
        SCOPED_TRACE(timeline.name);
        std::vector<SleepEnd> ends;
        CancellationSource source;
        sleepOnTimeline(timeline, 0.001s, 1, &ends, source.token());
        sleepOnTimeline(timeline, 0.002s, 2, &ends, {});
        SystemClock::shared().sleepBlocking(0.004s); // both due, nothing delivered yet
        // Sleep 1 must be logged as -1 even though its millisecond is already over.
        source.cancel();
        ASSERT_TRUE(processEventsUntil([&] { return ends.size() == 2; }, 2s));
        EXPECT_EQ(ends, (std::vector<SleepEnd> {{-1, false}, {2, false}}));
    }
}

// A woken sleeper starts its next sleep at once, inside the wake-up of the sleeps due with it.
TEST(SystemClock, ASleeperWokenWithOthersSleepsAgain)
{
    for (const SystemTimeline &timeline : systemTimelines) {
        SCOPED_TRACE(timeline.name);
        std::vector<SleepEnd> ends;
        auto twice = [](SystemTimeline t, std::vector<SleepEnd> *out) -> QCoro::Task<void> {
            co_await sleepOnTimeline(t, 0.002s, 1, out, {});
            co_await sleepOnTimeline(t, 0.002s, 3, out, {});
        };
        twice(timeline, &ends);
        sleepOnTimeline(timeline, 0.002s, 2, &ends, {});
        ASSERT_TRUE(processEventsUntil([&] { return ends.size() == 3; }, 2s));
        // The sleep with tag 3 starts only when tag 1 wakes and is due about 2 ms later, so tag 2,
        // due together with tag 1, has to come between them.
        EXPECT_EQ(ends, (std::vector<SleepEnd> {{1, false}, {2, false}, {3, false}}));
    }
}

TEST(SystemClock, TheSleeperResumesOutsideItsTimersSignal)
{
    // The sleep's frame owns the timer's notifier: resumed inside that notifier's signal, it would
    // delete the notifier while the signal is still being delivered.
    SocketActivationProbe probe;
    // The probe is asked right after the resume, while the call that resumed the coroutine is
    // still on the stack.
    auto sleeper = [](SocketActivationProbe *p) -> QCoro::Task<bool> {
        co_await SystemClock::shared().sleep(0.001s);
        co_return p->isInsideActivation();
    };
    EXPECT_FALSE(runCoroutine(sleeper(&probe)));
}

TEST(WaitPoint, AWakeBeforeTheAwaitIsKept)
{
    auto task = []() -> QCoro::Task<int> {
        WaitPoint wait;
        // Nothing is waiting yet, so the wait point has to remember this wake; if it were dropped,
        // the await below would never end.
        wait.waker().wake();
        co_await wait;
        co_return 5;
    };
    EXPECT_EQ(runCoroutine(task()), 5);
}

TEST(WaitPoint, FailRethrowsInTheWaiter)
{
    Waker waker;
    auto task = [](Waker *out) -> QCoro::Task<void> {
        WaitPoint wait;
        *out = wait.waker();
        co_await wait;
    };
    // The task runs up to its co_await within this call, which fills waker before fail() uses it.
    auto running = task(&waker);
    // The error arrives before anyone awaits the task, so the task has to hold it until
    // runCoroutine does.
    waker.fail(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_THROW(runCoroutine(std::move(running)), std::runtime_error);
}

TEST(WaitPoint, WaiterWhoseWakerIsDeletedResumesCancelledInsteadOfHanging)
{
    std::vector<int> log;
    auto task = [](std::vector<int> *l, Waker *held) -> QCoro::Task<void> {
        WaitPoint wait;
        *held = wait.waker();
        try {
            co_await wait;
            l->push_back(1);
        } catch (const Cancelled &) {
            l->push_back(-1);
        }
    };
    {
        // The waker handed out dies at the end of this block, and with it the last means of waking
        // the waiter.
        Waker held;
        task(&log, &held);
    }
    drainEvents();
    EXPECT_EQ(log, (std::vector<int> {-1}));
}

TEST(WaitPoint, CancellationWinsOverAWakeInTheSameTurn)
{
    // cancel() marks the token at once and runs its handlers later; a wake that lands in
    // between still finds the token cancelled, and the waiter must not carry on.
    auto task = [](std::vector<int> *l, Waker *out, CancellationToken token) -> QCoro::Task<void> {
        WaitPoint wait(token);
        *out = wait.waker();
        try {
            co_await wait;
            l->push_back(1);
        } catch (const Cancelled &) {
            l->push_back(-1);
        }
    };
    std::vector<int> log;
    Waker waker;
    CancellationSource source;
    task(&log, &waker, source.token());
    source.cancel();
    waker.wake();
    drainEvents();
    // A single entry also shows that the cancellation handlers, running after the wake, do not
    // resume the waiter twice.
    EXPECT_EQ(log, (std::vector<int> {-1}));
}

TEST(WaitPoint, WakeLaterResumesOnTheNextTurnOrCancelledWhenItsContextGoesFirst)
{
    // Logs the tag when woken, ten times it when failed, minus it when cancelled.
    auto wait = [](std::vector<int> *l, int tag, Waker *slot) -> QCoro::Task<void> {
        WaitPoint point;
        *slot = point.waker();
        try {
            co_await point;
            l->push_back(tag);
        } catch (const Cancelled &) {
            l->push_back(-tag);
        } catch (const std::runtime_error &) {
            l->push_back(10 * tag);
        }
    };
    std::vector<int> log;
    Waker woken, failed, orphaned;
    wait(&log, 1, &woken);
    wait(&log, 2, &failed);
    wait(&log, 3, &orphaned);
    QObject context;
    wakeLater(&context, woken);
    wakeLater(&context, failed, std::make_exception_ptr(std::runtime_error("lost")));
    {
        // Destroyed before the event loop turns, so the wake tied to it can no longer be delivered
        // and the waiter ends cancelled, as -3.
        QObject doomed;
        wakeLater(&doomed, orphaned);
    }
    EXPECT_TRUE(log.empty()); // never from inside the call
    EXPECT_FALSE(woken.isWaiting()); // the slots were emptied
    drainEvents();
    // Tag 2 was failed with a runtime_error, which the coroutine logs as 10 * 2.
    EXPECT_EQ(log, (std::vector<int> {1, 20, -3}));
}

TEST(SharedTask, StartsOnTheNextTurnAndManyCallersShareOneRun)
{
    int runs = 0;
    VirtualClock clock;
    auto task = SharedTask<int>::start([&runs, &clock](CancellationToken token) -> QCoro::Task<int> {
        ++runs;
        co_await clock.sleep(1s, token);
        co_return 42;
    });
    EXPECT_EQ(runs, 0); // the starter finishes first
    std::vector<int> results;
    // Takes the task by value, so each waiting frame holds its own handle to the one shared run.
    auto await
        = [](SharedTask<int> t, std::vector<int> *out) -> QCoro::Task<void> { out->push_back(co_await t.value()); };
    await(task, &results);
    await(task, &results);
    // Lets the body start and reach its sleep. Time moved before that would not count towards the
    // sleep, whose deadline is set when it begins.
    drainEvents();
    EXPECT_EQ(runs, 1);
    clock.advance(1s);
    EXPECT_EQ(results, (std::vector<int> {42, 42}));
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(runCoroutine(task.value()), 42); // awaiting a finished task answers at once
}

TEST(SharedTask, EveryAwaiterGetsItsOwnCopyOfTheResult)
{
    // A result that is really moved (unlike an int) shows whether one awaiter empties it for
    // the others: three awaiting while it runs, then two more after it finished.
    VirtualClock clock;
    auto task = SharedTask<QString>::start([&clock](CancellationToken token) -> QCoro::Task<QString> {
        co_await clock.sleep(1s, token);
        co_return QStringLiteral("token-123");
    });
    std::vector<QString> results;
    auto await = [](SharedTask<QString> t, std::vector<QString> *out) -> QCoro::Task<void> {
        out->push_back(co_await t.value());
    };
    for (int i = 0; i < 3; ++i)
        await(task, &results);
    drainEvents();
    clock.advance(1s);
    EXPECT_EQ(results, (std::vector<QString>(3, QStringLiteral("token-123"))));
    // Asked twice in a row, so the first answer after the finish cannot have emptied the stored
    // result.
    EXPECT_EQ(runCoroutine(task.value()), QStringLiteral("token-123"));
    EXPECT_EQ(runCoroutine(task.value()), QStringLiteral("token-123"));
}

TEST(SharedTask, CancelStopsTheBodyAndEveryWaiterSeesCancelled)
{
    VirtualClock clock;
    auto task = SharedTask<int>::start([&clock](CancellationToken token) -> QCoro::Task<int> {
        co_await clock.sleep(100s, token);
        co_return 1;
    });
    // Brings the body into its sleep, so that the cancellation meets running work and not a task
    // still to be started.
    drainEvents();
    task.cancel();
    // The clock never moves, so the 100s sleep cannot end by itself.
    EXPECT_THROW(runCoroutine(task.value()), Cancelled);
}

TEST(SharedTask, AWaitersOwnTokenCancelsOnlyItsWait)
{
    VirtualClock clock;
    auto task = SharedTask<int>::start([&clock](CancellationToken token) -> QCoro::Task<int> {
        co_await clock.sleep(1s, token);
        co_return 3;
    });
    CancellationSource mine;
    // Ends this one wait, while the task goes on and still gives 3 to a later caller without a
    // token.
    mine.cancel();
    EXPECT_THROW(runCoroutine(task.value(mine.token())), Cancelled);
    clock.advance(1s);
    EXPECT_EQ(runCoroutine(task.value()), 3);
}

TEST(TaskGroup, WaitsForAllChildrenAndCancelsThemWhenDestroyed)
{
    // The clock and the log stand outside the block because the children use both and may resume
    // after the group is destroyed.
    VirtualClock clock;
    std::vector<int> log;
    {
        TaskGroup group;
        // Child i sleeps i seconds and logs i. The lambda copies i, as the loop variable is gone
        // by the time a child runs later.
        for (int i = 1; i <= 3; ++i)
            group.add([&clock, &log, i](
                          CancellationToken token) { return sleepThenLog(clock, Duration(i), i, &log, token); });
        bool all = false;
        auto waitAll = [](TaskGroup *g, bool *flag) -> QCoro::Task<void> {
            co_await g->waitForAll();
            *flag = true;
        };
        waitAll(&group, &all);
        drainEvents();
        // At 2s children 1 and 2 are done and child 3 is not, so the wait must still be open; the
        // next second ends it.
        clock.advance(2s);
        EXPECT_FALSE(all);
        clock.advance(1s);
        EXPECT_TRUE(all);
        EXPECT_EQ(log, (std::vector<int> {1, 2, 3}));

        // A group goes on accepting children after a waitForAll() has completed. This one has 50s
        // to go when the group is destroyed, so its -4 can only come from that.
        group.add([&clock, &log](CancellationToken token) { return sleepThenLog(clock, 50s, 4, &log, token); });
        drainEvents();
    }
    drainEvents();
    EXPECT_EQ(log.back(), -4);
}

TEST(TaskGroup, ParentCancellationReachesChildren)
{
    VirtualClock clock;
    std::vector<int> log;
    CancellationSource parent;
    TaskGroup group(parent.token());
    group.add([&clock, &log](CancellationToken token) { return sleepThenLog(clock, 10s, 1, &log, token); });
    drainEvents();
    parent.cancel();
    // The clock stands still, so this returns only if the parent's cancellation reached the
    // child's 10s sleep. It does not throw, because the child catches Cancelled itself.
    runCoroutine(group.waitForAll());
    EXPECT_EQ(log, (std::vector<int> {-1}));
}
