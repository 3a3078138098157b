#include "tests/support/MacTimerBroadcastFixture.h"

#include "tests/support/FakeLogind.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ReservedPorts.h"

#include "platform/LogindKeepAwake.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

class MacTimerBroadcastTests : public MacTimerBroadcastFixture { };

struct RequestCase {
    const char *what;
    QByteArray request;
    QByteArray status;
    QHostAddress from = viewerAddress;
    QHostAddress to = sharingAddress;
    // The client ends its sending after the request.
    bool finishes = false;
};

constexpr char nulInMethod[] = "GET\0 / HTTP/1.1\r\nHost: 192.168.77.1:48920\r\n\r\n";

// A request whose head, blank line included, is `size` bytes long.
QByteArray headOfSize(qsizetype size)
{
    const QByteArray start = "GET / HTTP/1.1\r\nHost: 192.168.77.1:48920\r\nX-Pad: ";
    return start + QByteArray(size - start.size() - 4, 'a') + "\r\n\r\n";
}

// The resolved "_veltrane._tcp" services as avahi-browse lists them: "<address>:<port>" each.
QStringList browseSharingServices()
{
    QProcess browse;
    browse.start(u"avahi-browse"_s, {u"-rpt"_s, u"_veltrane._tcp"_s});
    if (!processEventsUntil([&] { return browse.state() == QProcess::NotRunning; }, 10s))
        return {u"avahi-browse did not end"_s};
    QStringList services;
    for (const QByteArray &line : browse.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(';');
        if (fields.value(0) == "=" && fields.size() > 8)
            services.append(QString::fromUtf8(fields[7] + ':' + fields[8]));
    }
    return services;
}

} // namespace

// Every test here listens on the fixed port, which lies in the kernel's range for outgoing
// connections: one given to a client of an earlier test would fail them all for a minute.
TEST(MacTimerBroadcastPort, NoOutgoingConnectionInTheTestNamespaceIsGivenTheSharingPort)
{
    EXPECT_TRUE(keptFromOutgoingConnections(MacTimerBroadcast::defaultPort));
}

TEST_F(MacTimerBroadcastTests, EachRequestIsAnsweredOrClosedAsItsPeerAndHeadDeserve)
{
    share({local(u"Walk-in"_s)});
    const QHostAddress loopback6 = QHostAddress::LocalHostIPv6;
    const QList<RequestCase> cases {
        {"the page for another machine", get("/"), "200 OK"},
        {"the feed", get("/api/veltrane/v1/timers"), "200 OK"},
        {"HTTP/1.0", "GET / HTTP/1.0\r\nHost: 192.168.77.1:48920\r\n\r\n", "200 OK"},
        {"a Host without a port on 48920", get("/", "192.168.77.1"), "200 OK"},
        {"a .local name in capitals", get("/", "BOOTH.LOCAL:48920"), "200 OK"},
        {"the Host line's name in capitals", "GET / HTTP/1.1\r\nHOST: 192.168.77.1:48920\r\n\r\n", "200 OK"},
        {"two spaces between the pieces", "GET  /  HTTP/1.1\r\nHost: 192.168.77.1:48920\r\n\r\n", "200 OK"},
        {"this machine itself", get("/", "127.0.0.1:48920"), "200 OK", QHostAddress::LocalHost,
            QHostAddress::LocalHost},
        {"a public host name", get("/", "example.com:48920"), "400 Bad Request"},
        {"a public address", get("/", "8.8.8.8:48920"), "400 Bad Request"},
        {"the right address with another port", get("/", "192.168.77.1:48921"), "400 Bad Request"},
        {"two Host lines differing in case",
            "GET / HTTP/1.1\r\nHost: 192.168.77.1:48920\r\nhost: 192.168.77.1:48920\r\n\r\n", "400 Bad Request"},
        {"no Host line", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", "400 Bad Request"},
        {"a lower-case method", "get / HTTP/1.1\r\nHost: 192.168.77.1:48920\r\n\r\n", "400 Bad Request"},
        {"HTTP/2", "GET / HTTP/2\r\nHost: 192.168.77.1:48920\r\n\r\n", "400 Bad Request"},
        {"a tab in the request line", "GET\t/ HTTP/1.1\r\nHost: 192.168.77.1:48920\r\n\r\n", "400 Bad Request"},
        {"four pieces", "GET / HTTP/1.1 x\r\nHost: 192.168.77.1:48920\r\n\r\n", "400 Bad Request"},
        {"ill-formed UTF-8", "GET / HTTP/1.1\r\nHost: 192.168.77.1:48920\r\nX: \xc3\x28\r\n\r\n", "400 Bad Request"},
        {"a NUL byte in the method", QByteArray(nulInMethod, sizeof nulInMethod - 1), "400 Bad Request"},
        {"an empty head", "\r\n\r\n", "400 Bad Request"},
        {"/index.html", get("/index.html"), "404 Not Found"},
        {"a query", get("/?x"), "404 Not Found"},
        {"a trailing slash on the feed", get("/api/veltrane/v1/timers/"), "404 Not Found"},
        {"a head of exactly 8192 bytes", headOfSize(8192), "200 OK"},
        {"a head ending after byte 8192", headOfSize(8193), "closed"},
        {"a peer outside the private network", get("/", "[::1]:48920"), "closed", loopback6, loopback6},
        {"a peer that ends before the head", "GET / HTTP/1.1\r\nHost: 192.168.77.1:48920\r\n", "closed", viewerAddress,
            sharingAddress, true},
    };
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.what);
        RawTCPClient client;
        ASSERT_TRUE(client.connectTo(c.to, MacTimerBroadcast::defaultPort, c.from));
        client.send(c.request);
        if (c.finishes)
            client.finishSending();
        EXPECT_TRUE(client.waitForClose());
        EXPECT_EQ(statusOf(client.received()), c.status);
    }

    // The answers' bytes: the page as compiled in, the feed as JSON, the others empty.
    QFile page(u":/veltrane/network/ViewerPage.html"_s);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray pageAnswer = exchange(get("/"));
    EXPECT_TRUE(pageAnswer.contains("\r\nContent-Type: text/html; charset=utf-8\r\n"));
    EXPECT_EQ(bodyOf(pageAnswer), page.readAll());
    EXPECT_TRUE(exchange(get("/api/veltrane/v1/timers")).contains("\r\nContent-Type: application/json\r\n"));
    EXPECT_EQ(bodyOf(exchange(get("/x"))), QByteArray());
    EXPECT_EQ(broadcast->openSocketCount(), 0);
}

// Every connection ends 3 s after it came on the continuous clock, answered or not.
TEST_F(MacTimerBroadcastTests, ASlowClientIsCutAfterThreeSeconds)
{
    share({local(u"Walk-in"_s)});
    RawTCPClient silent;
    RawTCPClient slow;
    ASSERT_TRUE(silent.connectTo(sharingAddress, MacTimerBroadcast::defaultPort, viewerAddress));
    ASSERT_TRUE(slow.connectTo(sharingAddress, MacTimerBroadcast::defaultPort, viewerAddress));
    slow.send("GET / HTTP/1.1\r\nHost: 192.168.77.1");
    EXPECT_TRUE(silent.staysOpen());
    EXPECT_TRUE(slow.staysOpen());

    clock.advance(Duration(2.9));
    EXPECT_TRUE(silent.staysOpen());
    EXPECT_TRUE(slow.staysOpen());
    clock.advance(Duration(0.1));
    EXPECT_TRUE(silent.waitForClose());
    EXPECT_TRUE(slow.waitForClose());
    EXPECT_EQ(silent.received(), QByteArray());
    EXPECT_EQ(slow.received(), QByteArray());
    EXPECT_EQ(broadcast->connectionCount(), 0);
}

// 1,000 connections from another machine: never more than 32 in the table, the rest closed at
// once, the 32 closed after their 3 s, and a normal request answered right after.
TEST_F(MacTimerBroadcastTests, CapAndLifetimeHoldUnderAFlood)
{
    share({local(u"Walk-in"_s)});
    std::vector<std::unique_ptr<RawTCPClient>> clients;
    int mostInTable = 0;
    int mostOpen = 0;
    for (int wave = 0; wave < 20; ++wave) {
        const std::size_t begin = clients.size();
        for (int i = 0; i < 50; ++i) {
            clients.push_back(std::make_unique<RawTCPClient>());
            clients.back()->startConnecting(sharingAddress, MacTimerBroadcast::defaultPort, viewerAddress);
            if (i % 2 == 0)
                clients.back()->send("GET / HTTP/1.1\r\nHost: 192");
        }
        ASSERT_TRUE(processEventsUntil(
            [&] {
                mostInTable = std::max(mostInTable, broadcast->connectionCount());
                mostOpen = std::max(mostOpen, broadcast->openSocketCount());
                return std::all_of(clients.begin() + std::ptrdiff_t(begin), clients.end(), [](const auto &client) {
                    const QAbstractSocket::SocketState state = client->socket().state();
                    return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
                });
            },
            10s));
    }
    processEventsFor(50ms);
    const auto open
        = std::count_if(clients.begin(), clients.end(), [](const auto &client) { return !client->isClosed(); });
    EXPECT_EQ(open, MacTimerBroadcast::connectionLimit);
    EXPECT_EQ(mostInTable, MacTimerBroadcast::connectionLimit);
    EXPECT_LE(mostOpen, MacTimerBroadcast::connectionLimit);

    clock.advance(Duration(3));
    EXPECT_EQ(broadcast->connectionCount(), 0);
    EXPECT_TRUE(processEventsUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &client) { return client->isClosed(); });
    }));
    for (const auto &client : clients)
        EXPECT_TRUE(client->received().isEmpty());
    EXPECT_EQ(statusOf(exchange(get("/"))), "200 OK");
    EXPECT_EQ(broadcast->openSocketCount(), 0);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

// Starting and stopping by itself: the rule runs once at attach, then on later changes of the
// built-in countdowns and of the store, each on the next turn of the event loop.
TEST_F(MacTimerBroadcastTests, AutomaticSharingFollowsWhatIsShareable)
{
    interfaces = {{u"vt0"_s, 2, qToBigEndian(0x0a4d0001u), qToBigEndian(0xffffff00u)},
        {u"eth1"_s, 3, qToBigEndian(0xc0a80105u), qToBigEndian(0xffffff00u)}};
    MacTimerBroadcast &sharing = makeBroadcast();
    sharing.attach(*store, &localTimers, std::nullopt, true);
    drainEvents();
    EXPECT_FALSE(sharing.starting());
    EXPECT_FALSE(sharing.sharing());

    localTimers.set({local(u"Walk-in"_s)});
    EXPECT_FALSE(sharing.starting()) << "changes are delivered on the next turn";
    drainEvents();
    EXPECT_TRUE(sharing.sharing());
    EXPECT_FALSE(sharing.starting());
    EXPECT_EQ(sharing.boundPort(), MacTimerBroadcast::defaultPort);
    EXPECT_EQ(keepAwake.begins, QStringList {u"Sharing Veltrane on the local network"_s});
    EXPECT_EQ(advertised, QStringList {u"_veltrane._tcp:48920"_s});
    QStringList links;
    for (const URL &url : sharing.viewerURLs())
        links.append(url.absoluteString());
    EXPECT_EQ(links, (QStringList {u"http://10.77.0.1:48920"_s, u"http://192.168.1.5:48920"_s}));

    localTimers.set({});
    drainEvents();
    EXPECT_FALSE(sharing.sharing());
    EXPECT_EQ(sharing.boundPort(), std::nullopt);
    EXPECT_FALSE(keepAwake.isHeld());
    EXPECT_EQ(keepAwake.ends, 1);
    EXPECT_EQ(withdrawn, 1);
    EXPECT_TRUE(sharing.viewerURLs().isEmpty());

    // A countdown of the store starts it again; one read from another machine's feed does not
    // count.
    const SharedTimerSource other = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.6"_s);
    const SharedTimerSource hall = proPresenter();
    startWith({other, hall});
    sharing.attach(*store, &localTimers, std::nullopt, true);
    current(other)->deliver({reading(other, u"Theirs"_s)});
    drainEvents();
    EXPECT_FALSE(sharing.starting());
    EXPECT_FALSE(sharing.sharing());
    current(hall)->deliver({reading(hall, u"Ours"_s)});
    EXPECT_FALSE(sharing.starting());
    drainEvents();
    EXPECT_TRUE(sharing.sharing());
}

TEST_F(MacTimerBroadcastTests, AttachAppliesTheRuleAtOnceAndReplacesEarlierObservations)
{
    localTimers.timers = {local(u"Walk-in"_s)};
    MacTimerBroadcast &sharing = makeBroadcast();
    int attachedSignals = 0;
    QObject::connect(&sharing, &MacTimerBroadcast::attached, [&] { ++attachedSignals; });
    sharing.attach(*store, &localTimers, std::nullopt, true);
    EXPECT_TRUE(sharing.starting());
    EXPECT_FALSE(sharing.sharing());
    EXPECT_FALSE(keepAwake.isHeld()) << "held from ready only";
    drainEvents();
    EXPECT_TRUE(sharing.sharing());
    EXPECT_EQ(attachedSignals, 1);

    // Attached again without the built-in countdowns: their changes no longer reach the rule.
    sharing.attach(*store, nullptr, std::nullopt, false);
    drainEvents();
    EXPECT_FALSE(sharing.sharing()) << "nothing is shareable without them";
    localTimers.set({local(u"Walk-in"_s)});
    drainEvents();
    EXPECT_FALSE(sharing.sharing());

    // Shut down: no rule, no observation, stopped.
    sharing.attach(*store, &localTimers, std::nullopt, true);
    drainEvents();
    ASSERT_TRUE(sharing.sharing());
    sharing.shutdown();
    EXPECT_FALSE(sharing.sharing());
    EXPECT_FALSE(keepAwake.isHeld());
    localTimers.set({local(u"Again"_s)});
    drainEvents();
    EXPECT_FALSE(sharing.starting());
    EXPECT_FALSE(sharing.sharing());
}

// A port already taken: stopped with the message, and the rule leaves it so until the user
// retries or switches automatic sharing.
TEST_F(MacTimerBroadcastTests, AFailureStaysUntilRetriedAndTheRuleNeverRestartsPastIt)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, MacTimerBroadcast::defaultPort));
    localTimers.timers = {local(u"Walk-in"_s)};
    MacTimerBroadcast &sharing = makeBroadcast();
    sharing.attach(*store, &localTimers, std::nullopt, true);
    drainEvents();
    EXPECT_EQ(sharing.error(),
        u"Couldn\u2019t share timers. Check Local Network access and whether port 48920 is already in use."_s);
    EXPECT_FALSE(sharing.sharing());
    EXPECT_FALSE(sharing.starting());
    EXPECT_TRUE(keepAwake.begins.isEmpty());
    EXPECT_TRUE(advertised.isEmpty());

    taken.close();
    localTimers.set({local(u"Walk-in"_s), local(u"Sermon"_s)});
    drainEvents();
    EXPECT_FALSE(sharing.starting());
    EXPECT_FALSE(sharing.sharing()) << "an error showing keeps the rule from starting";

    sharing.retry();
    drainEvents();
    EXPECT_EQ(sharing.error(), std::nullopt);
    EXPECT_TRUE(sharing.sharing());
    sharing.stop();
    EXPECT_FALSE(sharing.sharing());
    sharing.start(*store, std::nullopt, true);
    drainEvents();
    EXPECT_TRUE(sharing.sharing());
}

TEST_F(MacTimerBroadcastTests, TheAutomaticChoiceIsStoredAndSwitchingItStopsOrStarts)
{
    EXPECT_TRUE(makeBroadcast().automaticallySharesAll()) << "true when absent";
    defaults.setString(MacTimerBroadcast::automaticallySharesAllKey, u"no"_s);
    EXPECT_TRUE(makeBroadcast().automaticallySharesAll()) << "true when not a Boolean";

    MacTimerBroadcast &sharing = share({local(u"Walk-in"_s)});
    sharing.setAutomaticallySharesAll(false);
    EXPECT_FALSE(sharing.sharing()) << "switching off stops at once";
    EXPECT_EQ(defaults.boolean(MacTimerBroadcast::automaticallySharesAllKey), false);
    int changes = 0;
    QObject::connect(&sharing, &MacTimerBroadcast::changed, [&] { ++changes; });
    sharing.setAutomaticallySharesAll(false);
    EXPECT_EQ(changes, 0) << "the same value does nothing";
    EXPECT_FALSE(makeBroadcast().automaticallySharesAll());
}

TEST_F(MacTimerBroadcastTests, SwitchingAutomaticSharingBackOnStartsWhatIsShareable)
{
    defaults.setBoolean(MacTimerBroadcast::automaticallySharesAllKey, false);
    localTimers.timers = {local(u"Walk-in"_s)};
    MacTimerBroadcast &sharing = makeBroadcast();
    sharing.attach(*store, &localTimers, std::nullopt, true);
    drainEvents();
    EXPECT_FALSE(sharing.sharing()) << "with automatic sharing off only the sheet starts it";

    sharing.setAutomaticallySharesAll(true);
    drainEvents();
    EXPECT_TRUE(sharing.sharing());
    EXPECT_EQ(defaults.boolean(MacTimerBroadcast::automaticallySharesAllKey), true);
}

// With automatic sharing off, the feed holds the selected countdowns that are still shareable,
// and never one read from another machine.
TEST_F(MacTimerBroadcastTests, WithAutomaticSharingOffTheSelectionPicksTheFeed)
{
    const SharedTimerSource other = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.6"_s);
    startWith({other});
    current(other)->deliver({reading(other, u"Theirs"_s)});
    defaults.setBoolean(MacTimerBroadcast::automaticallySharesAllKey, false);
    localTimers.timers = {local(u"Walk-in"_s), local(u"Sermon"_s)};
    MacTimerBroadcast &sharing = makeBroadcast();
    sharing.attach(*store, &localTimers, std::nullopt, true);

    sharing.start(*store, std::nullopt, true);
    drainEvents();
    EXPECT_FALSE(sharing.starting());
    EXPECT_FALSE(sharing.sharing()) << "nothing selected";

    const QString theirs = store->snapshots().value(0).id;
    ASSERT_FALSE(theirs.isEmpty());
    sharing.setSelected({u"local:Sermon"_s, u"local:Gone"_s, theirs});
    sharing.start(*store, std::nullopt, true);
    drainEvents();
    ASSERT_TRUE(sharing.sharing());
    EXPECT_EQ(namesOf(feed()), QStringList {u"Sermon"_s});

    // A change of the selection takes effect with the next request.
    sharing.setSelected({u"local:Walk-in"_s});
    EXPECT_EQ(namesOf(feed()), QStringList {u"Walk-in"_s});
}

// Built-in countdowns first, then the store's; those that cannot be converted are skipped and
// the first 32 others are sent.
TEST_F(MacTimerBroadcastTests, TheFeedCarriesTheFirst32CountdownsThatConvert)
{
    const SharedTimerSource hall = proPresenter();
    startWith({hall});
    current(hall)->deliver({reading(hall, u"Store"_s)});
    WatchTimerSnapshot broken = local(u"Broken"_s);
    broken.freshness = 0;
    QList<WatchTimerSnapshot> timers {broken};
    QStringList expected;
    for (int i = 1; i <= 40; ++i) {
        timers.append(local(u"T%1"_s.arg(i)));
        if (i <= 32)
            expected.append(u"T%1"_s.arg(i));
    }
    share(timers);
    const TimerBroadcast all = feed();
    EXPECT_EQ(all.hostName, u"Booth"_s);
    EXPECT_EQ(namesOf(all), expected);

    localTimers.timers = {local(u"Walk-in"_s)};
    EXPECT_EQ(namesOf(feed()), (QStringList {u"Walk-in"_s, u"Store"_s}));
}

// What the feed is made of is kept between requests: a change of the store is in the very next
// answer (no turn of the event loop, no tick of the clock between), and the ages are measured
// from each request's own moment.
TEST_F(MacTimerBroadcastTests, TheFeedFollowsTheStoreAtOnceAndAgesWithEachRequest)
{
    const SharedTimerSource hall = proPresenter();
    startWith({hall});
    current(hall)->deliver({reading(hall, u"Walk-in"_s, 60)});
    share({});
    ASSERT_EQ(namesOf(feed()), QStringList {u"Walk-in"_s});

    current(hall)->deliver({reading(hall, u"Walk-in"_s, 45), reading(hall, u"Sermon"_s)});
    const TimerBroadcast changed = feed();
    QStringList names = namesOf(changed);
    names.sort();
    EXPECT_EQ(names, (QStringList {u"Sermon"_s, u"Walk-in"_s}));
    const auto walkIn = [](const TimerBroadcast &broadcast) {
        for (const TimerBroadcast::Clock &clock : broadcast.timers) {
            if (clock.name == u"Walk-in"_s)
                return clock;
        }
        return TimerBroadcast::Clock();
    };
    EXPECT_EQ(walkIn(changed).seconds, 45);

    clock.advance(Duration(2));
    EXPECT_EQ(walkIn(feed()).age, walkIn(changed).age + 2);
}

// The lock logind hands out is taken when sharing is ready and released when it stops, on a
// stand-in logind on a bus of the test's own.
TEST_F(MacTimerBroadcastTests, KeepsTheMachineAwakeThroughLogindWhileSharing)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    FakeLogind logind(bus.connect(u"sharing-logind"_s));
    ASSERT_TRUE(logind.isServing());
    LogindKeepAwake lock(bus.connect(u"sharing-client"_s));
    const auto release = qScopeGuard([this] { broadcast.reset(); });
    broadcast = std::make_unique<MacTimerBroadcast>(defaults,
        MacTimerBroadcast::Environment {
            .clock = clock,
            .keepAwake = lock,
            .interfaces = [] { return QList<DiscoveryIPv4Interface>(); },
            .hostName = u"Booth"_s,
            .advertise = {},
        });
    share({local(u"Walk-in"_s)});
    ASSERT_TRUE(processEventsUntil([&] { return logind.inhibitions().size() == 1; }));
    EXPECT_EQ(logind.inhibitions().front().what, u"idle"_s);
    EXPECT_EQ(logind.inhibitions().front().why, u"Sharing Veltrane on the local network"_s);
    EXPECT_EQ(logind.inhibitions().front().mode, u"block"_s);
    processEventsFor(50ms);
    EXPECT_FALSE(logind.isReleased(0));

    broadcast->stop();
    EXPECT_TRUE(processEventsUntil([&] { return logind.isReleased(0); }));
}

// Without the daemon sharing goes on unannounced: that is reported while it lasts, a new
// advertisement is tried every 30 s, and the report clears once one is registered or sharing
// stops.
TEST_F(MacTimerBroadcastTests, AFailedAdvertisementIsReportedAndTriedAgainUntilOneWorks)
{
    using State = ServiceAdvertisement::State;
    nextAdvertisementState = State::failed;
    MacTimerBroadcast &sharing = share({local(u"Walk-in"_s)});
    EXPECT_TRUE(sharing.advertisingFailed()) << "a registration refused at once";
    int changes = 0;
    QObject::connect(&sharing, &MacTimerBroadcast::changed, &sharing, [&changes] { ++changes; });

    nextAdvertisementState = State::registering;
    clock.advance(Duration(29.9));
    drainEvents();
    EXPECT_EQ(advertised.size(), 1);
    clock.advance(Duration(0.1));
    drainEvents();
    ASSERT_EQ(advertised.size(), 2);
    EXPECT_EQ(withdrawn, 1);
    EXPECT_TRUE(sharing.advertisingFailed()) << "still unannounced while the new one registers";
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(advertisement);
    advertisement->set(State::registered);
    EXPECT_FALSE(sharing.advertisingFailed());
    EXPECT_EQ(changes, 1);

    // The daemon goes later; stopping ends the report and the tries.
    advertisement->set(State::failed);
    EXPECT_TRUE(sharing.advertisingFailed());
    EXPECT_EQ(changes, 2);
    sharing.stop();
    EXPECT_FALSE(sharing.advertisingFailed());
    clock.advance(MacTimerBroadcast::advertisingRetry * 2);
    drainEvents();
    EXPECT_EQ(advertised.size(), 2);
}

// Advertised on the test run's own avahi-daemon while sharing, on the port actually bound, and
// withdrawn when sharing stops.
TEST_F(MacTimerBroadcastTests, AvahiListsTheServiceWhileSharing)
{
    if (!qEnvironmentVariableIsSet("VELTRANE_AVAHI"))
        GTEST_SKIP() << "no avahi-daemon of the test run's own: run under tests/with-avahi.sh";
    makeBroadcast(MacTimerBroadcast::advertiseOnBonjour);
    localTimers.timers = {local(u"Walk-in"_s)};
    broadcast->attach(*store, &localTimers, quint16(0), true);
    drainEvents();
    ASSERT_TRUE(broadcast->sharing());
    const QString port = u":"_s + QString::number(broadcast->boundPort().value_or(0));

    // Registration takes the daemon about a second of probing.
    QStringList seen;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            seen = browseSharingServices();
            return !seen.isEmpty()
                && std::all_of(seen.cbegin(), seen.cend(), [&](const QString &s) { return s.endsWith(port); });
        },
        15s))
        << seen.join(u' ').toStdString();

    broadcast->stop();
    EXPECT_TRUE(processEventsUntil([&] { return browseSharingServices().isEmpty(); }, 15s));
}

// Another machine running its own store reads this one's feed through the real polled
// connection: the same countdowns with their values, a stale one unavailable, a Resi countdown
// as an estimate, and none of those this machine itself reads from another machine.
TEST_F(MacTimerBroadcastTests, AnotherMachineShowsTheSameCountdowns)
{
    const SharedTimerSource theirs = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.6"_s);
    const SharedTimerSource hall = proPresenter();
    startWith({theirs, hall});
    current(theirs)->deliver({reading(theirs, u"Theirs"_s)});
    current(hall)->deliver({reading(hall, u"Hall"_s, 300)});
    WatchTimerSnapshot stale = local(u"Stale"_s);
    stale.referenceAt = stale.lastSourceSync = clock.now() - Duration(60);
    WatchTimerSnapshot video = local(u"Video"_s, 90);
    video.provider = u"resi"_s;
    share({local(u"Walk-in"_s, 120), stale, video});

    QProcess peer;
    peer.start(QStringLiteral(VELTRANE_SHARED_FEED_PEER_PATH), {u"192.168.77.1:48920"_s});
    ASSERT_TRUE(processEventsUntil([&] { return peer.state() == QProcess::NotRunning; }, 20s));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    QHash<QString, QJsonObject> shown;
    QStringList names;
    for (const QByteArray &line : peer.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject countdown = QJsonDocument::fromJson(line).object();
        names.append(countdown.value(u"name"_s).toString());
        shown.insert(names.last(), countdown);
    }
    names.sort();
    EXPECT_EQ(names, (QStringList {u"Hall"_s, u"Stale"_s, u"Video"_s, u"Walk-in"_s}));
    EXPECT_NEAR(shown[u"Walk-in"_s].value(u"seconds"_s).toDouble(), 120, 1);
    EXPECT_NEAR(shown[u"Hall"_s].value(u"seconds"_s).toDouble(), 300, 1);
    EXPECT_TRUE(shown[u"Walk-in"_s].value(u"fresh"_s).toBool());
    EXPECT_FALSE(shown[u"Stale"_s].value(u"fresh"_s).toBool());
    EXPECT_EQ(shown[u"Stale"_s].value(u"status"_s).toString(), u"Out of date"_s);
    EXPECT_EQ(shown[u"Video"_s].value(u"status"_s).toString(), u"Estimated"_s);
}
