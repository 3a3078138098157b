// Taking a group's children one by one as they end: the order of ending, errors on taking,
// cancelling the rest, and a group that goes away while its children still run.
#include "platform/SharedTask.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

// Takes every child as it ends, noting its index, or -1 for an error thrown on taking it.
QCoro::Task<void> takeAll(TaskGroup *group, std::vector<int> *taken)
{
    // The loop runs until next() gives no index. The try sits inside it, so a failed child costs
    // one -1 and the taking goes on with the next child.
    while (true) {
        try {
            const std::optional<std::size_t> index = co_await group->next();
            if (!index)
                co_return;
            taken->push_back(int(*index));
        } catch (const std::runtime_error &) {
            taken->push_back(-1);
        }
    }
}

TEST(TaskGroup, NextTakesChildrenInTheOrderTheyEndAndRethrowsTheirErrors)
{
    VirtualClock clock;
    TaskGroup group;
    // Indices follow the order of adding: the 3s child is 0, the 1s child 1, the 2s child 2, and
    // the one that throws at 1.5s is 3.
    for (const Duration delay : {3s, 1s, 2s})
        group.add(
            [&clock, delay](CancellationToken token) -> QCoro::Task<void> { co_await clock.sleep(delay, token); });
    group.add([&clock](CancellationToken token) -> QCoro::Task<void> {
        co_await clock.sleep(1.5s, token);
        throw std::runtime_error("child failed");
    });
    std::vector<int> taken;
    auto outcome = startCoroutine(takeAll(&group, &taken));
    drainEvents();
    EXPECT_TRUE(taken.empty());
    clock.advance(1s);
    EXPECT_EQ(taken, (std::vector<int> {1}));
    // This one step passes 1.5s, 2s and 3s, so three children end within it and must still come
    // out in the order of their times: the failure, then 2, then 0.
    clock.advance(2s);
    EXPECT_EQ(taken, (std::vector<int> {1, -1, 2, 0}));
    EXPECT_TRUE(outcome->done) << "none once every child was taken";
}

TEST(TaskGroup, CancellingTheRestEndsThemAndTheyAreStillTakenWithoutAnError)
{
    VirtualClock clock;
    std::vector<int> finished;
    std::vector<int> taken;
    TaskGroup group;
    for (int i = 0; i < 3; ++i)
        group.add([&clock, &finished, i](CancellationToken token) -> QCoro::Task<void> {
            co_await clock.sleep(Duration(i + 1), token);
            finished.push_back(i);
        });
    // The pointers come in as parameters because a coroutine copies its parameters into its own
    // frame. Captures would live in the lambda object, a temporary that is gone after this
    // statement while the coroutine is still suspended.
    auto outcome = startCoroutine([](TaskGroup *g, std::vector<int> *log) -> QCoro::Task<void> {
        const std::optional<std::size_t> first = co_await g->next();
        log->push_back(int(*first));
        g->cancelAll();
        while (const std::optional<std::size_t> index = co_await g->next())
            log->push_back(int(*index));
    }(&group, &taken));
    drainEvents();
    clock.advance(1s);
    drainEvents();
    EXPECT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error);
    // The cancelled sleeps do not return normally, so children 1 and 2 never reach push_back, yet
    // their indices are still taken.
    EXPECT_EQ(finished, (std::vector<int> {0}));
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(TaskGroup, AWaitForTheNextChildEndsWithItsTokenOrWithTheGroup)
{
    VirtualClock clock;
    CancellationSource waitSource;
    auto group = std::make_unique<TaskGroup>();
    group->add([&clock](CancellationToken token) -> QCoro::Task<void> { co_await clock.sleep(10s, token); });
    auto cancelled = startCoroutine(group->next(waitSource.token()));
    waitSource.cancel();
    drainEvents();
    ASSERT_TRUE(cancelled->done);
    EXPECT_TRUE(cancelled->error);

    auto waiting = startCoroutine(group->next());
    // The cancelled wait above took nothing, so child 0 is still there for this one, which is
    // suspended in next() when the group goes.
    group.reset();
    drainEvents();
    ASSERT_TRUE(waiting->done) << "the destroyed group's child ends cancelled and is taken";
    ASSERT_TRUE(waiting->result);
    EXPECT_EQ(*waiting->result, std::optional<std::size_t>(0));
}

} // namespace
