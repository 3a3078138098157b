// What the application relies on when its event loop has stopped and its objects are destroyed:
// the work they cancel on their way out is queued, and only delivering it lets the suspended
// coroutines end and free their frames.
#include "platform/Clock.h"
#include "platform/QueuedWorkAtExit.h"
#include "platform/SharedTask.h"
#include "platform/WaitPoint.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <functional>
#include <memory>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

// Lives in a coroutine's frame and says when the frame is freed.
struct FrameProbe {
    bool *freed;
    ~FrameProbe() { *freed = true; }
};

QCoro::Task<void> sleepOnTheSystemClock(bool *freed, CancellationToken token)
{
    FrameProbe probe {freed};
    try {
        // Far longer than the test: only a delivered cancellation ends it.
        co_await SystemClock::shared().sleep(3600s, token);
    } catch (const Cancelled &) {
    }
}

// Work under a caller's token that stops its own parts through a token linked to it.
QCoro::Task<void> sleepOnALinkedToken(bool *freed, CancellationToken token)
{
    const CancellationSource parts = CancellationSource::linkedTo(token);
    co_await sleepOnTheSystemClock(freed, parts.token());
}

QCoro::Task<void> waitForWaker(bool *freed, Waker *slot)
{
    FrameProbe probe {freed};
    WaitPoint wait;
    *slot = wait.waker();
    try {
        co_await wait;
    } catch (const Cancelled &) {
    }
}

// An owner holding a pending wait: `stop()` is what its destructor does to end that wait.
struct Owner {
    std::function<void()> stop;
};

} // namespace

TEST(QueuedWorkAtExit, EndsTheWaitsThatOwnersCancelledAfterTheEventLoopStopped)
{
    struct Case {
        const char *name;
        // Starts a wait owned by the returned owner, with `freed` set when its frame goes.
        std::function<Owner(bool *freed)> start;
    };
    const Case cases[] = {
        {"a cancelled token",
            [](bool *freed) {
                CancellationSource lifetime;
                sleepOnTheSystemClock(freed, lifetime.token());
                return Owner {[lifetime] { lifetime.cancel(); }};
            }},
        {"a token linked to a cancelled parent, which takes a second turn",
            [](bool *freed) {
                CancellationSource lifetime;
                sleepOnALinkedToken(freed, lifetime.token());
                return Owner {[lifetime] { lifetime.cancel(); }};
            }},
        {"a cancelled shared task",
            [](bool *freed) {
                auto task = SharedTask<void>::start(
                    [freed](CancellationToken token) { return sleepOnTheSystemClock(freed, std::move(token)); });
                drainEvents(); // started while the loop still ran
                return Owner {[task] { task.cancel(); }};
            }},
        {"an object left to deleteLater() that cancels when destroyed",
            [](bool *freed) {
                CancellationSource limit;
                sleepOnTheSystemClock(freed, limit.token());
                auto *connection = new QObject;
                QObject::connect(
                    connection, &QObject::destroyed, QCoreApplication::instance(), [limit] { limit.cancel(); });
                return Owner {[connection] { connection->deleteLater(); }};
            }},
        {"a waker dropped unwoken",
            [](bool *freed) {
                auto waker = std::make_shared<Waker>();
                waitForWaker(freed, waker.get());
                return Owner {[waker] { *waker = Waker(); }};
            }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool freed = false;
        {
            Owner owner = c.start(&freed);
            owner.stop();
        }
        // No event loop turns from here on, as in main() after exec() has returned.
        EXPECT_FALSE(freed) << "nothing has delivered the cancellation yet";
        deliverQueuedWork();
        EXPECT_TRUE(freed) << "the frame was left suspended";
    }
}

TEST(QueuedWorkAtExit, ReturnsWhenTheQueuedWorkKeepsQueueingMore)
{
    // Queues itself again each time it runs, for as long as the test holds it.
    int turns = 0;
    auto requeue = std::make_shared<std::function<void()>>();
    *requeue = [&turns, weak = std::weak_ptr(requeue)] {
        ++turns;
        if (const auto again = weak.lock())
            QMetaObject::invokeMethod(QCoreApplication::instance(), *again, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), *requeue, Qt::QueuedConnection);
    deliverQueuedWork();
    EXPECT_GT(turns, 1);
    requeue.reset();
    drainEvents();
}
