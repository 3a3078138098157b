// One whole nearby-source search as the application wires it: the real verifier over real
// sockets, real Bonjour browsing on the test run's avahi-daemon, and the virtual clock moved on
// while the peers answer. The search sees one interface, a /28 the test makes on a veth pair
// of its own, with canned timer sources on some of its hosts; this program's own sharing server
// is advertised over Bonjour, and a ProPresenter listens on 127.0.0.1 at the stage port.
//
// A search probes every host of its subnets, so the test runs only inside the test network
// namespace (tests/run-in-netns.sh) and fails anywhere else before it touches an interface.
#include "model/ClockAndBudgets.h"
#include "model/IPv4Interfaces.h"
#include "network/TimerSourceDiscovery.h"
#include "platform/DNSServiceBonjourBrowser.h"
#include "tests/network/DiscoveryPrinters.h"
#include "tests/readers/ProPresenterStandIn.h"
#include "tests/support/AvahiPublisher.h"
#include "tests/support/CannedTimerServers.h"
#include "tests/support/FakeNetworkPathMonitor.h"
#include "tests/support/MacTimerBroadcastFixture.h"
#include "tests/support/QtPrinters.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace veltrane::testing {
namespace {

using P = SharedTimerProvider;

// The test's subnet, 10.77.28.0/28: the searching machine is .1 on one end of the pair; every
// other host address is on the other end, so a port nobody listens on refuses at once.
const QString searchInterface = u"vtsearch0"_s;
const QString hostsInterface = u"vtsearch1"_s;
const QString thisHost = u"10.77.28.1"_s;
const QString subnetMask = u"255.255.255.240"_s;

QHostAddress subnetHost(int n)
{
    return QHostAddress(u"10.77.28."_s + QString::number(n));
}

// Why the test may not run here, or empty when it runs inside the test network namespace.
QString outsideTheTestNamespace()
{
    if (qEnvironmentVariable("VELTRANE_NETNS") != u"1"_s)
        return u"VELTRANE_NETNS is not 1: run it through tests/run-in-netns.sh"_s;
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (int n = 1; n <= 9; ++n)
        if (!addresses.contains(QHostAddress(u"192.168.77."_s + QString::number(n))))
            return u"192.168.77.%1 is missing: not the test namespace"_s.arg(n);
    return {};
}

bool runIp(const QStringList &arguments)
{
    QProcess ip;
    ip.setProcessChannelMode(QProcess::ForwardedChannels);
    ip.start(u"ip"_s, arguments);
    return ip.waitForFinished(10'000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// The namespace's addresses that avahi-daemon serves: 192.168.77.1-9 on lo, the vt0/vt1 pair.
bool isAvahiHost(const QString &host)
{
    return host == u"veltrane-test.local"_s || host.startsWith(u"192.168.77."_s) || host.startsWith(u"10.77.0."_s);
}

QList<TimerSourceMatch> sortedByID(QList<TimerSourceMatch> matches)
{
    std::sort(matches.begin(), matches.end(), [](const auto &a, const auto &b) { return a.id() < b.id(); });
    return matches;
}

class NearbySearchEndToEnd : public MacTimerBroadcastFixture {
protected:
    void SetUp() override
    {
        if (const QString why = outsideTheTestNamespace(); !why.isEmpty())
            GTEST_FAIL() << "refused: " << why.toStdString();
        if (!avahiIsRunning())
            GTEST_SKIP() << "needs the avahi-daemon of tests/with-avahi.sh";
        MacTimerBroadcastFixture::SetUp();

        ASSERT_TRUE(
            runIp({u"link"_s, u"add"_s, searchInterface, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, hostsInterface}));
        m_subnetMade = true;
        ASSERT_TRUE(runIp({u"addr"_s, u"add"_s, thisHost + u"/28"_s, u"dev"_s, searchInterface}));
        for (int n = 2; n <= 14; ++n) {
            ASSERT_TRUE(runIp({u"addr"_s, u"add"_s, subnetHost(n).toString() + u"/32"_s, u"dev"_s, hostsInterface}));
        }
        for (const QString &name : {searchInterface, hostsInterface}) {
            ASSERT_TRUE(runIp({u"link"_s, u"set"_s, name, u"up"_s}));
        }
    }

    void TearDown() override
    {
        if (m_subnetMade) {
            EXPECT_TRUE(runIp({u"link"_s, u"del"_s, searchInterface})) << "the pair goes with either end";
        }
        MacTimerBroadcastFixture::TearDown();
    }

    // What the application lists, narrowed to the test's subnet so that nothing else is probed.
    static QList<DiscoveryIPv4Interface> subnetInterfaces()
    {
        QList<DiscoveryIPv4Interface> interfaces = listIPv4Interfaces();
        interfaces.removeIf([](const DiscoveryIPv4Interface &each) { return each.name != searchInterface; });
        return interfaces;
    }

private:
    bool m_subnetMade = false;
};

TEST_F(NearbySearchEndToEnd, PublishesTheSourcesOfTheSubnetBonjourAndThisMachineThenCompletes)
{
    const auto at = [](int n, int port, const QString &path = {}) {
        return u"http://"_s + subnetHost(n).toString() + u':' + QString::number(port) + path;
    };

    // Sources on the subnet, at their providers' usual ports.
    ProPresenterStandIn proPresenter(subnetHost(2), 1025);
    ProPresenterStandIn proPresenterOnItsOtherPort(subnetHost(3), 50001);
    StubRouteServer ontime(subnetHost(4), 4001);
    serveOntime(ontime);
    StubRouteServer stagetimer(subnetHost(5), 3000);
    serveStagetimer(stagetimer);
    StubRouteServer capacitimer(subnetHost(6), 80);
    serveCapacitimer(capacitimer);
    StubRouteServer companion(subnetHost(7), 8000);
    serveCompanion(companion, "90", {"5", "65", "125", "3600", "7"});
    CannedCueTimer cueTimer(subnetHost(8), 31601, CannedCueTimer::Behaviour::splitFrame);
    // Servers that answer but are no source by the rules.
    StubRouteServer pollFails(subnetHost(9), 4001);
    serveOntimeFailingPoll(pollFails);
    StubRouteServer emptyCompanion(subnetHost(10), 8000);
    serveCompanion(emptyCompanion, "");
    CannedCueTimer silentCueTimer(subnetHost(11), 31601, CannedCueTimer::Behaviour::silent);
    CannedCueTimer closingCueTimer(subnetHost(12), 31601, CannedCueTimer::Behaviour::closesAfterFrame);
    // This machine's ProPresenter, at the stage port only.
    ProPresenterStandIn localProPresenter(QHostAddress::LocalHost);
    const int stagePort = localProPresenter.port();
    for (const StubRouteServer *server :
        std::initializer_list<const StubRouteServer *> {&proPresenter, &proPresenterOnItsOtherPort, &ontime,
            &stagetimer, &capacitimer, &companion, &pollFails, &emptyCompanion, &localProPresenter})
        ASSERT_TRUE(server->isListening()) << server->endpoint().toStdString();
    for (const CannedCueTimer *server : {&cueTimer, &silentCueTimer, &closingCueTimer})
        ASSERT_TRUE(server->isListening());

    // Another machine sharing a paused countdown (its preview does not move with the clock),
    // found only through Bonjour.
    WatchTimerSnapshot walkIn = local(u"Walk-in"_s, 300);
    walkIn.state = u"paused"_s;
    makeBroadcast(&MacTimerBroadcast::advertiseOnBonjour);
    share({walkIn});
    // Registration takes about a second of real time; the search's minimum runs on the clock.
    DNSServiceBonjourBrowser browser(clock);
    QList<BonjourService> advertised;
    const auto browse = browser.browse(
        u"_veltrane._tcp"_s, u"local."_s, [&advertised](const QList<BonjourService> &set) { advertised = set; });
    ASSERT_TRUE(processEventsUntil([&advertised] { return !advertised.isEmpty(); }, 10s)) << "not advertised";

    const QList<DiscoveryIPv4Interface> interfaces = subnetInterfaces();
    ASSERT_EQ(interfaces.size(), 1) << "the test's subnet is listed";
    EXPECT_EQ(formatIPv4Address(interfaces.first().address), thisHost);
    EXPECT_EQ(formatIPv4Address(interfaces.first().mask), subnetMask);

    ClockAndBudgets budgets {clock};
    FakeNetworkPathMonitorFactory monitors;
    TimerSourceDiscovery::Environment environment
        = TimerSourceDiscovery::systemEnvironment(defaults, budgets, monitors.factory());
    environment.interfaces = &NearbySearchEndToEnd::subnetInterfaces;
    TimerSourceDiscovery discovery(environment);
    struct State {
        bool searching;
        bool completed;
        qsizetype matches;
    };
    QList<State> states;
    QObject::connect(&discovery, &TimerSourceDiscovery::changed, &discovery, [&states, &discovery] {
        states.append({discovery.searching(), discovery.completed(), discovery.matches().size()});
    });

    discovery.start({}, stagePort);
    // The clock never runs ahead of real time, so a peer's answer has at least the time it has
    // in real use before a limit of the verifier (0.4 s for a port test) gives up on it.
    const Duration begun = clock.uptime();
    while (!discovery.completed() && clock.uptime() - begun < Duration(30)) {
        processEventsFor(25ms);
        clock.advance(25ms);
    }
    ASSERT_TRUE(discovery.completed());
    EXPECT_GE(clock.uptime() - begun, Duration(6)) << "the search's minimum";

    const QList<TimerSourceMatch> &matches = discovery.matches();
    const auto shared = std::find_if(matches.begin(), matches.end(),
        [](const TimerSourceMatch &match) { return match.provider == P::sharedTimers; });
    ASSERT_NE(shared, matches.end()) << ::testing::PrintToString(matches);
    // The advertised host name, or the address Bonjour gave beside it when that does not resolve.
    EXPECT_TRUE(isAvahiHost(shared->endpoint.host())) << shared->endpoint.absoluteString().toStdString();
    EXPECT_EQ(shared->endpoint.port(), MacTimerBroadcast::defaultPort);

    const auto match = [](P provider, const QString &endpoint, const QString &detail, QStringList previews = {},
                           std::optional<QString> computerName = std::nullopt) {
        return TimerSourceMatch {provider, *URL::fromText(endpoint), detail, std::move(previews), computerName};
    };
    const QString proPresenterDetail = u"ProPresenter 7.14 \u00B7 3 named timers"_s;
    const QList<TimerSourceMatch> expected {
        match(P::proPresenter, u"http://127.0.0.1:"_s + QString::number(stagePort), proPresenterDetail, {},
            u"Stage Mac"_s),
        match(P::proPresenter, at(2, 1025), proPresenterDetail, {}, u"Stage Mac"_s),
        match(P::proPresenter, at(3, 50001), proPresenterDetail, {}, u"Stage Mac"_s),
        match(P::ontime, at(4, 4001), u"Ontime 3.8.0"_s),
        match(P::stagetimer, at(5, 3000, u"/api/v1"_s), u"Stagetimer API \u00B7 Room & API Key Required"_s),
        match(P::capacitimer, at(6, 80), u"Capacitimer \u00B7 Capacitimer Hall"_s),
        match(P::companion, at(7, 8000), u"Bitfocus Companion"_s,
            {u"Companion countdown \u00B7 1:30"_s, u"Timer 1 \u00B7 0:05"_s, u"Timer 2 \u00B7 1:05"_s,
                u"Timer 3 \u00B7 2:05"_s}),
        match(P::cueTimer, u"tcp://10.77.28.8:31601"_s, cueTimerDetail),
        match(P::sharedTimers, shared->endpoint.absoluteString(), u"Veltrane Broadcast"_s, {u"Walk-in \u00B7 5:00"_s},
            u"Booth"_s),
    };
    EXPECT_EQ(sortedByID(matches), sortedByID(expected));

    // The servers that are no source were asked all the same.
    EXPECT_EQ(pollFails.paths(), (QList<QByteArray> {"/api/version", "/api/poll"}));
    EXPECT_TRUE(emptyCompanion.paths().contains(companionCustom));
    EXPECT_GE(silentCueTimer.connectionCount(), 2) << "the port test, then the probe";
    EXPECT_GE(closingCueTimer.connectionCount(), 2) << "the port test, then the probe";

    // Matches came while it searched; then it ended, and only then was it complete.
    ASSERT_FALSE(states.isEmpty());
    EXPECT_TRUE(states.first().searching);
    EXPECT_TRUE(std::any_of(states.begin(), states.end() - 1,
        [&expected](const State &state) { return state.searching && state.matches == expected.size(); }));
    EXPECT_TRUE(std::none_of(states.begin(), states.end() - 1, [](const State &state) { return state.completed; }));
    EXPECT_FALSE(states.last().searching);
    EXPECT_TRUE(states.last().completed);
    EXPECT_FALSE(discovery.searching());
}

} // namespace
} // namespace veltrane::testing
