/*
 * Runs the keep-awake lock and the wake monitors against a fake logind on a private bus, so
 * neither the machine's own logind nor a real sleep is involved. Fixture tests start with a
 * connected client and no logind; serve() puts the fake on the bus, and tests that skip it
 * exercise the behaviour without the service. Bus traffic moves only while events are processed,
 * so results are awaited, while timed checks move only when a test advances the virtual clock.
 * Suspended time comes from a clock pair that a monitor reads through a callback.
 */
#include "platform/LogindKeepAwake.h"
#include "platform/LogindWakeMonitor.h"
#include "platform/SuspendedTimeWakeMonitor.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/MessageCatcher.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>

#include <memory>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

// A clock pair whose suspended time the test sets.
struct FakeClockPair {
    Duration suspended {0};
    Duration monotonic {100};

    std::function<MonotonicClockPair()> reader()
    {
        // The second reading is ahead of the first by the suspended time: monotonic 100 with
        // suspended 45 gives 100 and 145. The lambda keeps a pointer to this object, so the pair
        // must outlive every monitor that reads it.
        return [this] { return MonotonicClockPair {monotonic, monotonic + suspended}; };
    }
};

class LogindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        client = bus.connect(QStringLiteral("logind-test-client"));
        ASSERT_TRUE(client.isConnected());
        // logind hands out an inhibitor lock as a file descriptor, so the bus connection must be
        // able to carry one.
        ASSERT_TRUE(QDBusUnixFileDescriptor::isSupported());
    }

    void serve()
    {
        // The fake gets a connection of its own, so its answers and signals cross the bus daemon
        // as they would from another process.
        logind = std::make_unique<FakeLogind>(bus.connect(QStringLiteral("logind-test-service")));
        ASSERT_TRUE(logind->isServing());
    }

    // Returns once the bus has handled everything the client sent before (its subscriptions):
    // the bus answers a client's calls in order.
    void syncClient() { client.interface()->isServiceRegistered(QStringLiteral("org.example.none")); }

    // Declared first and so destroyed last: the daemon outlives the connections made to it.
    PrivateBus bus;
    // QDBusConnection has no default constructor, so this is a placeholder until SetUp() assigns
    // the real connection.
    QDBusConnection client {QString()};
    std::unique_ptr<FakeLogind> logind;
    VirtualClock clock;
    FakeClockPair clocks;
    int wakes = 0;
};

} // namespace

TEST_F(LogindTest, KeepAwakeHoldsAnIdleLockUntilEnd)
{
    serve();
    LogindKeepAwake keepAwake(client);
    keepAwake.begin(QStringLiteral("Sending a countdown to the stage"));
    // A second begin() while held neither takes another lock nor changes the reason: the checks
    // below find one inhibition with the first text.
    keepAwake.begin(QStringLiteral("again"));
    EXPECT_TRUE(keepAwake.isHeld());
    ASSERT_TRUE(processEventsUntil([this] { return logind->inhibitions().size() == 1; }));
    const FakeLogind::Inhibition &lock = logind->inhibitions().front();
    EXPECT_EQ(lock.what, QStringLiteral("idle"));
    EXPECT_EQ(lock.who, QStringLiteral("Veltrane"));
    EXPECT_EQ(lock.why, QStringLiteral("Sending a countdown to the stage"));
    EXPECT_EQ(lock.mode, QStringLiteral("block"));

    // Events run for a while so that a lock dropped too early would have time to show up as
    // released.
    processEventsFor(100ms);
    EXPECT_FALSE(logind->isReleased(0)) << "the lock must be held while sending";

    keepAwake.end();
    EXPECT_FALSE(keepAwake.isHeld());
    EXPECT_TRUE(processEventsUntil([this] { return logind->isReleased(0); }));

    // A new sending session takes a new lock.
    keepAwake.begin(QStringLiteral("Sending"));
    // The fake keeps released inhibitions in its list, so the second lock makes the size 2 and has
    // index 1.
    ASSERT_TRUE(processEventsUntil([this] { return logind->inhibitions().size() == 2; }));
    processEventsFor(50ms);
    EXPECT_FALSE(logind->isReleased(1));
}

TEST_F(LogindTest, KeepAwakeClosesALockThatArrivesAfterEnd)
{
    serve();
    // Must be set before begin(): the fake then records the request but withholds its answer,
    // which lets end() run in between. If the late descriptor were kept, idle would stay blocked
    // with nothing being sent.
    logind->setHoldingInhibits(true);
    LogindKeepAwake keepAwake(client);
    keepAwake.begin(QStringLiteral("Sending"));
    ASSERT_TRUE(processEventsUntil([this] { return logind->inhibitions().size() == 1; }));
    keepAwake.end();
    logind->answerHeldInhibits();
    EXPECT_TRUE(processEventsUntil([this] { return logind->isReleased(0); }));
}

TEST_F(LogindTest, KeepAwakeClosesItsLockWhenDestroyed)
{
    serve();
    auto keepAwake = std::make_unique<LogindKeepAwake>(client);
    keepAwake->begin(QStringLiteral("Sending"));
    ASSERT_TRUE(processEventsUntil([this] { return logind->inhibitions().size() == 1; }));
    // Gives the answer time to arrive, so that the destructor has a lock to close and not just a
    // call under way.
    processEventsFor(50ms);
    keepAwake.reset();
    EXPECT_TRUE(processEventsUntil([this] { return logind->isReleased(0); }));
}

TEST_F(LogindTest, WithoutLogindKeepAwakeDoesNothingAndSaysNothing)
{
    MessageCatcher catcher;
    QDBusConnection noBus(QStringLiteral("not-connected"));
    // Two ways to lack logind: a working bus without the service, and no bus at all.
    for (QDBusConnection connection : {client, noBus}) {
        LogindKeepAwake keepAwake(connection);
        keepAwake.begin(QStringLiteral("Sending"));
        // isHeld() follows begin() and end(), not whether a lock was obtained.
        EXPECT_TRUE(keepAwake.isHeld());
        processEventsFor(100ms);
        keepAwake.end();
        EXPECT_FALSE(keepAwake.isHeld());
    }
    EXPECT_EQ(catcher.messages(), QStringList());
}

TEST_F(LogindTest, WakeMonitorReportsTheEndOfSleepAndTheSessionBecomingActive)
{
    serve();
    LogindWakeMonitor monitor(client, clock, clocks.reader());
    QObject::connect(&monitor, &WakeMonitor::woke, &monitor, [this] { ++wakes; });
    ASSERT_TRUE(processEventsUntil([&monitor] { return monitor.mode() != LogindWakeMonitor::Mode::starting; }));
    EXPECT_EQ(monitor.mode(), LogindWakeMonitor::Mode::logind);
    EXPECT_EQ(logind->getSessionCalls(), 1);
    // The signal subscriptions must have reached the bus before the fake emits, or the signals
    // would be lost and the waits below would time out.
    syncClient();

    // Going to sleep and the session turning inactive are the opposite edges of the two signals,
    // and neither may count as a wake.
    logind->emitPrepareForSleep(true);
    logind->emitSessionActive(false);
    processEventsFor(100ms);
    EXPECT_EQ(wakes, 0);

    logind->emitPrepareForSleep(false);
    EXPECT_TRUE(processEventsUntil([this] { return wakes == 1; }));
    logind->emitSessionActive(true);
    EXPECT_TRUE(processEventsUntil([this] { return wakes == 2; }));

    // With logind there, suspended time alone is not a wake: logind has already told.
    clocks.suspended += Duration(60);
    // Two check intervals pass, so a suspended-time check still running beside logind would raise
    // the count to 3.
    clock.advance(SuspendedTimeWakeMonitor::checkInterval * 2);
    processEventsFor(50ms);
    EXPECT_EQ(wakes, 2);
}

TEST_F(LogindTest, WithoutLogindTheWakeMonitorWatchesSuspendedTime)
{
    QDBusConnection noBus(QStringLiteral("not-connected"));
    for (QDBusConnection connection : {client, noBus}) {
        wakes = 0;
        LogindWakeMonitor monitor(connection, clock, clocks.reader());
        QObject::connect(&monitor, &WakeMonitor::woke, &monitor, [this] { ++wakes; });
        ASSERT_TRUE(processEventsUntil([&monitor] { return monitor.mode() != LogindWakeMonitor::Mode::starting; }));
        EXPECT_EQ(monitor.mode(), LogindWakeMonitor::Mode::fallback);
        drainEvents();
        // The suspended time is not reset between rounds: it goes from 0 to 30, then from 30 to
        // 60. Each new monitor must therefore measure from its own start.
        clocks.suspended += Duration(30);
        clock.advance(SuspendedTimeWakeMonitor::checkInterval);
        EXPECT_EQ(wakes, 1);
    }
}

TEST(SuspendedTimeWakeMonitor, ReportsEachSuspendOnce)
{
    VirtualClock clock;
    FakeClockPair clocks;
    int wakes = 0;
    SuspendedTimeWakeMonitor monitor(clock, clocks.reader());
    QObject::connect(&monitor, &WakeMonitor::woke, &monitor, [&wakes] { ++wakes; });
    drainEvents();

    const Duration interval = SuspendedTimeWakeMonitor::checkInterval;
    const struct {
        Duration suspendedMore;
        // The running total expected after the step, not the wakes of that step alone.
        int wakes;
    } steps[] = {
        {Duration(0), 0},
        // Less than the minimum: clock noise, not a suspend.
        {Duration(0.5), 0},
        {Duration(45), 1},
        // The next check compares with the last one, not with the start.
        {Duration(0), 1},
        {SuspendedTimeWakeMonitor::minimumSuspend, 2},
    };
    for (const auto &step : steps) {
        clocks.suspended += step.suspendedMore;
        // Both clocks move on by the interval, so the gap between them grows only by the step's
        // suspended time. It reads 0, 0.5, 45.5 and 45.5 over the first four steps; the last adds
        // exactly the minimum, which already counts as a suspend.
        clocks.monotonic += interval;
        clock.advance(interval);
        EXPECT_EQ(wakes, step.wakes) << "after " << step.suspendedMore.count() << " s more";
    }
}

TEST(SuspendedTimeWakeMonitor, MayBeDeletedFromItsSignal)
{
    VirtualClock clock;
    FakeClockPair clocks;
    auto *monitor = new SuspendedTimeWakeMonitor(clock, clocks.reader());
    QPointer<SuspendedTimeWakeMonitor> watch(monitor);
    QObject::connect(monitor, &WakeMonitor::woke, monitor, [monitor] { delete monitor; });
    drainEvents();
    clocks.suspended += Duration(10);
    // Runs past the check that deletes the monitor, so a later check still scheduled on it would
    // show.
    clock.advance(SuspendedTimeWakeMonitor::checkInterval * 3);
    EXPECT_TRUE(watch.isNull());
    // Destruction must also end the monitor's sleep on the clock.
    EXPECT_EQ(clock.pendingSleepers(), 0);
}
