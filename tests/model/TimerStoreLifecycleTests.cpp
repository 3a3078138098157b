/*
 * Takes a timer store through activation, silence, network changes and deactivation, and checks
 * which connections it makes, stops or restarts. A test seeds sources, makes the store, which
 * loads them without connecting, and then activates it; `startWith` brings a store to that point
 * in one call. Time passes through `clock.advance`, and the tests play the network's part by
 * calling the current connection and the last monitor. The number of connections made is the main
 * evidence, since a needless reconnect shows up there even when the source's state looks the same.
 */
#include "tests/support/TimerStoreFixture.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

using TimerStoreLifecycle = TimerStoreFixture;

TEST_F(TimerStoreLifecycle, SavedSourcesShowStaleAfterCreationAndConnectingAfterActivation)
{
    const auto a = proPresenter(u"192.168.77.5"_s);
    const auto b = makeSource(SharedTimerProvider::ontime, u"192.168.77.6"_s);
    seedSources({a, b});
    makeStore();
    EXPECT_EQ(store->saved().sources.size(), 2);
    EXPECT_EQ(stateOf(a), SourceConnection::stale);
    EXPECT_EQ(stateOf(b), SourceConnection::stale);
    EXPECT_EQ(connections.madeCount(), 0);

    store->setActive(true);
    EXPECT_EQ(stateOf(a), SourceConnection::connecting);
    EXPECT_EQ(stateOf(b), SourceConnection::connecting);
    ASSERT_TRUE(current(a));
    EXPECT_TRUE(current(a)->isRunning());
    EXPECT_TRUE(current(b)->isRunning());

    // A second activation changes nothing: one connection per source, one monitor, one watchdog.
    store->setActive(true);
    drainEvents();
    EXPECT_EQ(connections.madeCount(), 2);
    EXPECT_EQ(monitors.madeCount(), 1);
    // The watchdog is the only sleeper here; a second one would mean it had been started twice.
    EXPECT_EQ(clock.pendingSleepers(), 1);
}

TEST_F(TimerStoreLifecycle, DeactivationSuspendsRunningSourcesAndKeepsStaleOnesAndErrors)
{
    const auto live = proPresenter(u"192.168.77.5"_s);
    const auto connecting = proPresenter(u"192.168.77.6"_s);
    const auto failed = proPresenter(u"192.168.77.7"_s);
    startWith({live, connecting, failed});
    current(live)->deliver({reading(live, u"A"_s)});
    const auto failedConnection = current(failed);
    // An authentication error is not restarted, so this source is still stale with its error when
    // the store is deactivated.
    failedConnection->fail(SharedTimerError(SharedTimerError::authentication));
    const auto liveConnection = current(live);

    store->setActive(false);
    EXPECT_EQ(stateOf(live), SourceConnection::suspended);
    EXPECT_EQ(stateOf(connecting), SourceConnection::suspended);
    EXPECT_EQ(stateOf(failed), SourceConnection::stale);
    EXPECT_EQ(errorOf(failed), SharedTimerError::description(SharedTimerError::authentication));
    EXPECT_FALSE(liveConnection->isRunning());
    EXPECT_FALSE(monitors.last());
    // Gives the stopped watchdog a turn to leave the clock before the sleepers are counted.
    drainEvents();
    EXPECT_EQ(clock.pendingSleepers(), 0);
    // The library is saved on the way out.
    EXPECT_EQ(storedLibrary().readings.size(), 1);
}

TEST_F(TimerStoreLifecycle, ConnectOnAnInactiveStoreChangesNothing)
{
    const auto source = proPresenter();
    seedSources({source});
    makeStore();
    // A connection made now would run without the watchdog, which starts with activation.
    store->connect(source, true);
    EXPECT_EQ(connections.madeCount(), 0);
    EXPECT_EQ(stateOf(source), SourceConnection::stale);
}

TEST_F(TimerStoreLifecycle, WatchdogKeepsASourceSilentForExactlyTwentySecondsAndFailsItAfterMore)
{
    const auto source = proPresenter();
    startWith({source});
    const auto first = current(source);

    // Passes run every 3 s from activation: at 21 s the last sign of life (1 s) is exactly 20 s old.
    clock.advance(Duration(1));
    // Contact starts the silence anew at 1 s without making the source live.
    first->contact();
    clock.advance(Duration(20));
    EXPECT_TRUE(first->isRunning());
    EXPECT_EQ(stateOf(source), SourceConnection::connecting);

    // The next pass comes at 24 s, with the source silent for 23 s, which is over 20.
    clock.advance(Duration(3));
    EXPECT_FALSE(first->isRunning());
    EXPECT_EQ(stateOf(source), SourceConnection::stale);
    EXPECT_EQ(errorOf(source), SharedTimerError::description(SharedTimerError::connection));
    // A silent source is restarted like any other failure.
    clock.advance(Duration(2));
    EXPECT_EQ(connections.madeCount(source.id), 2);
    EXPECT_EQ(stateOf(source), SourceConnection::connecting);
}

TEST_F(TimerStoreLifecycle, FirstNetworkIdentityAfterActivationReconnectsNothing)
{
    const auto source = proPresenter();
    seedSources({source});
    makeStore();
    store->setActive(true);
    ASSERT_TRUE(monitors.last());
    EXPECT_TRUE(monitors.last()->isRunning());
    // With nothing to compare it to, the first identity is only remembered; the connection made at
    // activation stands.
    monitors.last()->push(NetworkPathStatus::satisfied);
    EXPECT_EQ(connections.madeCount(), 1);
    // The same identity again changes nothing either.
    monitors.last()->push(NetworkPathStatus::satisfied);
    EXPECT_EQ(connections.madeCount(), 1);
}

// One change to what makes up the network's identity. `change` edits the interface list and the
// status in place, and each case alters just one of the two.
struct NetworkChange {
    const char *name;
    std::function<void(QList<DiscoveryIPv4Interface> &, NetworkPathStatus &)> change;
};

class TimerStoreNetworkChange : public TimerStoreFixture, public ::testing::WithParamInterface<NetworkChange> { };

TEST_P(TimerStoreNetworkChange, ReconnectsEverySourceWithAttemptsResetAndForgetsComputerNames)
{
    interfaces = {{u"eth0"_s, 2, 0x0501A8C0, 0x00FFFFFF}};
    const auto a = proPresenter(u"192.168.77.5"_s);
    const auto b = proPresenter(u"192.168.77.6"_s);
    startWith({a, b});
    current(a)->reportComputerName(u"Booth"_s);
    // One failure: the next restart of `b` would come after 4 s without a reset.
    current(b)->fail(SharedTimerError(SharedTimerError::connection));
    clock.advance(Duration(2));
    ASSERT_EQ(connections.madeCount(b.id), 2);
    ASSERT_FALSE(store->computerNames().isEmpty());

    NetworkPathStatus status = NetworkPathStatus::satisfied;
    GetParam().change(interfaces, status);
    // Reconnecting here depends on `startWith` having reported a first identity; otherwise this
    // push would be the first and change nothing. The interface list is edited before it, so that
    // the store meets the new list when the monitor reports.
    monitors.last()->push(status);

    EXPECT_EQ(connections.madeCount(a.id), 2);
    // Both sources reconnect, whatever they were doing: `a` goes from 1 connection to 2, `b` from
    // 2 to 3.
    EXPECT_EQ(connections.madeCount(b.id), 3);
    EXPECT_TRUE(store->computerNames().isEmpty());
    current(b)->fail(SharedTimerError(SharedTimerError::connection));
    clock.advance(Duration(2));
    EXPECT_EQ(connections.madeCount(b.id), 4);
}

// Losing the network is a change like the others: the unsatisfied status reconnects too, and so
// does an empty interface list.
INSTANTIATE_TEST_SUITE_P(TimerStore, TimerStoreNetworkChange,
    ::testing::Values(NetworkChange {"status", [](auto &, auto &status) { status = NetworkPathStatus::unsatisfied; }},
        NetworkChange {"name", [](auto &list, auto &) { list[0].name = u"eth1"_s; }},
        NetworkChange {"address", [](auto &list, auto &) { list[0].address = 0x0601A8C0; }},
        NetworkChange {"mask", [](auto &list, auto &) { list[0].mask = 0x0000FFFF; }},
        NetworkChange {"added",
            [](auto &list, auto &) {
                list.append({u"wlan0"_s, 3, 0x01000A0A, 0x00FFFFFF});
            }},
        NetworkChange {"removed", [](auto &list, auto &) { list.clear(); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TimerStoreLifecycle, InterfaceOrderDoesNotChangeTheIdentity)
{
    interfaces = {{u"eth0"_s, 2, 0x0501A8C0, 0x00FFFFFF}, {u"wlan0"_s, 3, 0x01000A0A, 0x00FFFFFF}};
    const auto source = proPresenter();
    startWith({source});
    // The same interfaces in another order are still the same network, and must not cost a
    // reconnect.
    std::swap(interfaces[0], interfaces[1]);
    monitors.last()->push(NetworkPathStatus::satisfied);
    EXPECT_EQ(connections.madeCount(), 1);
}

TEST_F(TimerStoreLifecycle, ChangedIsAnnouncedOncePerOperation)
{
    const auto a = proPresenter(u"192.168.77.5"_s);
    const auto b = proPresenter(u"192.168.77.6"_s);
    seedSources({a, b});
    makeStore();
    int announced = 0;
    QObject::connect(store.get(), &TimerStore::changed, store.get(), [&announced] { ++announced; });
    store->setActive(true);
    // Activation changes the state of two sources, and a batch changes both readings and state,
    // yet each is announced once.
    EXPECT_EQ(announced, 1);
    current(a)->deliver({reading(a, u"A"_s)});
    EXPECT_EQ(announced, 2);
}

TEST_F(TimerStoreLifecycle, FreshnessWindowDependsOnTheProvider)
{
    // A reading's own `broadcastFreshness` counts for sharedTimers, where 60 replaces the usual
    // 15, and is ignored for proPresenter, which stays at 15.
    const struct {
        SharedTimerProvider provider;
        std::optional<double> broadcastFreshness;
        double expected;
    } cases[] = {
        {SharedTimerProvider::planningCenter, std::nullopt, 30},
        {SharedTimerProvider::stagetimer, std::nullopt, 45},
        {SharedTimerProvider::resi, std::nullopt, 45},
        {SharedTimerProvider::cueTimer, std::nullopt, 10},
        {SharedTimerProvider::sharedTimers, std::nullopt, 15},
        {SharedTimerProvider::sharedTimers, 60.0, 60},
        {SharedTimerProvider::proPresenter, 60.0, 15},
        {SharedTimerProvider::ontime, std::nullopt, 15},
        {SharedTimerProvider::capacitimer, std::nullopt, 15},
        {SharedTimerProvider::companion, std::nullopt, 15},
    };
    // The window follows from the source and the reading alone, so no store has to be made.
    for (const auto &c : cases) {
        SharedTimerSource source;
        source.provider = c.provider;
        SharedTimerReading r;
        r.broadcastFreshness = c.broadcastFreshness;
        EXPECT_EQ(TimerStore::freshnessWindow(source, r), c.expected) << rawValue(c.provider).toStdString();
    }
}

} // namespace
} // namespace veltrane::testing
