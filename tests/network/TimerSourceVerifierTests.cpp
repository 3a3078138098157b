#include "tests/support/QtPrinters.h"

#include "model/ClockAndBudgets.h"
#include "model/SharedTimerError.h"
#include "network/TimerProbeConnection.h"
#include "network/TimerSourceVerifier.h"
#include "network/records/TimerBroadcast.h"
#include "platform/Json.h"
#include "tests/readers/ProPresenterStandIn.h"
#include "tests/support/CannedTimerServers.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubRouteServer.h"
#include "tests/support/StubTCPServer.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The stub servers and SilentPort bind to this address, so the machine running the tests must have
// it on one of its interfaces; binding fails otherwise.
const QHostAddress privateAddress(u"192.168.77.3"_s);
const QHostAddress loopback(QHostAddress::LocalHost);

const QString proPresenterDetail = u"ProPresenter 7.14 \u00B7 3 named timers"_s;

// Used both to install the stub's body and as the expected request path, so the two cannot drift
// apart.
const QByteArray feedPath = "/api/veltrane/v1/timers";

// Builds one clock of a feed. The digit is repeated 64 times to form the id, so clocks in the same
// feed need different digits to have different ids.
TimerBroadcast::Clock sharedClock(
    char digit, const QString &name, SharedTimerMetric metric, SharedTimerState state, double seconds, double age)
{
    TimerBroadcast::Clock clock;
    clock.id = QString(64, QLatin1Char(digit));
    clock.name = name;
    clock.metric = metric;
    clock.state = state;
    clock.seconds = seconds;
    clock.age = age;
    // The ages used in sharedFeed fall on both sides of this limit: 2, 2.5 and 3 are within 15,
    // while 30 is past it and leaves that clock without a value.
    clock.freshness = 15;
    // Derived from the state so that a paused clock cannot claim to move; a reader then has no
    // reason to add or subtract its age.
    clock.moving = state == SharedTimerState::running;
    clock.available = true;
    return clock;
}

// Another machine's feed: a countdown sampled 2 s before the answer that may not fall below
// 299 s, a count-up 2.5 s before, a paused countdown, which is not carried forward, and one past
// its freshness, which has no value.
QByteArray sharedFeed()
{
    TimerBroadcast::Clock walkIn
        = sharedClock('a', u"Walk-in"_s, SharedTimerMetric::remaining, SharedTimerState::running, 300, 2);
    // The floor decides the expected preview: 300 s less 2 s of age would be 298 s, or 4:58, but
    // the minimum of 299 s makes it 4:59.
    walkIn.minimumSeconds = 299;
    TimerBroadcast feed;
    feed.hostName = u"Booth Mac"_s;
    feed.timers = {
        walkIn,
        sharedClock('b', u"Sermon"_s, SharedTimerMetric::elapsed, SharedTimerState::running, 60, 2.5),
        sharedClock('c', u"Offering"_s, SharedTimerMetric::remaining, SharedTimerState::paused, 90, 3),
        sharedClock('d', u"Stale"_s, SharedTimerMetric::remaining, SharedTimerState::running, 90, 30),
    };
    // The clocks keep this order through encoding and reading, and sharedPreviews in the canned
    // server test lists its texts in the same order.
    return feed.encoded();
}

// Throws on text that does not parse, so a mistyped address in a test table stops the test with
// the text in the message. Port numbers past 65535 have to get through here, because two tests
// hand on port 70000 to see it refused later.
URL url(const QString &text)
{
    const std::optional<URL> parsed = URL::fromText(text);
    if (!parsed)
        throw std::invalid_argument("not a URL: " + text.toStdString());
    return *parsed;
}

// Joins address and port without brackets, which is right for the IPv4 addresses used here; an
// IPv6 address would need brackets around it.
QString authority(const QHostAddress &address, quint16 port)
{
    return address.toString() + u':' + QString::number(port);
}

// Works on its own copy, so the caller's list keeps its order. Used where requests run at the same
// time and their order of arrival means nothing.
QList<QByteArray> sorted(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// A port on 192.168.77.3 that hears nothing: its listener's accept queue (one place) is already
// taken, so the kernel drops every further connection request and a client waits in vain.
class SilentPort {
public:
    // Sets up the full queue in steps that depend on each other: bind and listen, learn the port,
    // connect the filler, then wait until the filler is really queued. A failing step throws, so a
    // test cannot go on with a port that might answer.
    SilentPort()
    {
        // Zeroed, so the port passed to bind is 0 and the kernel picks a free one; getsockname
        // then writes the chosen port back into the same structure, which the filler's connect
        // uses.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "192.168.77.3", &address.sin_addr);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("no silent listener");
        // The socket API stores the port in network byte order, while the URLs built from port()
        // need the host's.
        m_port = ntohs(address.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        // Succeeds although nothing here calls accept: the kernel completes the handshake itself
        // and leaves the connection in the listener's queue.
        if (::connect(m_filler, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            throw std::runtime_error("the filler did not connect");
        // A listener becomes readable once a connection waits in its queue. Waiting for that, for
        // at most 2 s of real time, makes sure the one place is taken before a test tries the
        // port.
        pollfd queued {m_listener, POLLIN, 0};
        if (::poll(&queued, 1, 2000) != 1)
            throw std::runtime_error("the filler was not queued");
    }
    // Copying is ruled out because each object closes its two descriptors; a copy would close the
    // same numbers a second time.
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    ~SilentPort()
    {
        ::close(m_filler);
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// Shared ground for the tests: one virtual clock drives both the verifier's budgets and the port
// tests, so no limit runs out until a test advances it. The helpers that return a plain value run
// their coroutine to the end, so they suit cases that settle without the clock moving.
class TimerSourceVerifierTest : public ::testing::Test {
protected:
    // The order of these three members matters: budgets is built from clock and verifier from
    // budgets, and they are destroyed in reverse, so neither is used before it exists or after it
    // is gone.
    VirtualClock clock;
    ClockAndBudgets budgets {clock};
    TimerSourceVerifier verifier {budgets};

    // Makes a target without a fallback address; the third field is the one the canned server test
    // fills to try a second address.
    static TimerDiscoveryTarget target(SharedTimerProvider provider, const URL &endpoint)
    {
        return TimerDiscoveryTarget {provider, endpoint, std::nullopt};
    }
    std::optional<TimerSourceMatch> verifyTarget(const TimerDiscoveryTarget &target, CancellationToken token = {})
    {
        return runCoroutine(verifier.verifyTarget(target, token));
    }
    // Hands the fixture's clock to the port test, so its limit is measured in virtual time and a
    // slow machine cannot turn an open port into a closed one.
    bool portOpen(const QString &text, CancellationToken token = {})
    {
        return runCoroutine(isTCPPortOpen(url(text), token, AddressResolution {.clock = clock}));
    }
};

} // namespace

TEST_F(TimerSourceVerifierTest, ProvidersInProbingOrder)
{
    // List equality compares position by position, so a reordered list fails as surely as a
    // missing provider. Resi and Planning Center are absent from the list, and verify refuses both
    // further down.
    EXPECT_EQ(TimerSourceVerifier::providers,
        (QList<SharedTimerProvider> {SharedTimerProvider::proPresenter, SharedTimerProvider::ontime,
            SharedTimerProvider::cueTimer, SharedTimerProvider::capacitimer, SharedTimerProvider::stagetimer,
            SharedTimerProvider::companion, SharedTimerProvider::sharedTimers}));
}

// Runs each address through verifyTarget with all servers up at once. Besides the result, it
// checks that the intended server got the expected requests and that the other servers got no
// connection at all.
TEST_F(TimerSourceVerifierTest, TargetsAgainstCannedServers)
{
    ProPresenterStandIn proPresenter(privateAddress);
    ProPresenterStandIn localProPresenter(loopback);
    StubRouteServer ontime(privateAddress);
    serveOntime(ontime);
    StubRouteServer localOntime(loopback);
    serveOntime(localOntime);
    StubRouteServer pollFails(privateAddress);
    serveOntimeFailingPoll(pollFails);
    StubRouteServer stagetimer(privateAddress);
    serveStagetimer(stagetimer);
    StubRouteServer capacitimer(privateAddress);
    serveCapacitimer(capacitimer);
    StubRouteServer emptyCompanion(privateAddress);
    serveCompanion(emptyCompanion, "");
    StubRouteServer sixCompanion(privateAddress);
    // Six readings in all, the first value and five timers. The previews stop after four, 1:30,
    // 0:05, 1:05 and 2:05, so 3600 and 7 are requested but do not show up.
    serveCompanion(sixCompanion, "90", {"5", "65", "125", "3600", "7"});
    StubRouteServer localCompanion(loopback);
    serveCompanion(localCompanion, "\"-0:30\"");
    StubRouteServer feed(privateAddress);
    feed.setBody(feedPath, sharedFeed());
    StubRouteServer localFeed(loopback);
    localFeed.setBody(feedPath, sharedFeed());

    // Writes the private address whatever the server is bound to, so it fits only servers created
    // on privateAddress; those on loopback need the lambda below.
    const auto at = [](const StubRouteServer &server, const QString &path = {}) {
        return u"http://"_s + authority(privateAddress, server.port()) + path;
    };
    const auto local = [](const StubRouteServer &server) { return u"http://"_s + authority(loopback, server.port()); };
    // Builds the expected match. The endpoint is passed separately because it can differ from the
    // one asked for, as with a fallback or Stagetimer's second path.
    const auto match = [](SharedTimerProvider provider, const QString &endpoint, const QString &detail,
                           QStringList previews = {}, std::optional<QString> computerName = std::nullopt) {
        return TimerSourceMatch {provider, url(endpoint), detail, std::move(previews), std::move(computerName)};
    };
    // One text per clock of sharedFeed: 300 s less 2 s, held at 299 s, gives 4:59; 60 s plus 2.5 s
    // is 62.5 s, shown as 1:03; the paused 90 s stays 1:30; the stale clock shows a dash.
    const QStringList sharedPreviews {
        u"Walk-in \u00B7 4:59"_s, u"Sermon \u00B7 1:03"_s, u"Offering \u00B7 1:30"_s, u"Stale \u00B7 \u2014"_s};
    const QList<QByteArray> companionPaths {companionManifest, companionCustom, companionConnections};
    // The three common paths plus one value request for each of the five timers, eight in all; the
    // space in a timer's name travels as %20.
    QList<QByteArray> sixCompanionPaths = companionPaths;
    for (const char *n : {"1", "2", "3", "4", "5"})
        sixCompanionPaths.append(QByteArray("/api/variable/Timer%20") + n + "/remaining/value");

    using P = SharedTimerProvider;
    // In each row an empty fallback means that there is no second address, and an empty expected
    // means that verifyTarget must return no match.
    const struct {
        const char *name;
        SharedTimerProvider provider;
        QString endpoint;
        std::optional<QString> fallback;
        std::optional<TimerSourceMatch> expected;
        // The server the address leads to, if any: whether it saw a connection, and its requests.
        const StubRouteServer *server;
        // Set for rows in which the port test gets through. Where it is false but a server is
        // named, that server listens on the port in the address, so a host check that let the
        // address pass could be noticed there.
        bool connected;
        // Empty together with a true connected means that the port test succeeded and nothing was
        // asked afterwards, as with the trailing slash, Resi, or Ontime at 127.0.0.1.
        QList<QByteArray> requests;
    } cases[] = {
        {"ProPresenter", P::proPresenter, at(proPresenter), {},
            match(P::proPresenter, at(proPresenter), proPresenterDetail, {}, u"Stage Mac"_s), &proPresenter, true,
            {"/version", "/v1/timers"}},
        {"ProPresenter at 127.0.0.1", P::proPresenter, local(localProPresenter), {},
            match(P::proPresenter, local(localProPresenter), proPresenterDetail, {}, u"Stage Mac"_s),
            &localProPresenter, true, {"/version", "/v1/timers"}},
        {"Companion at 127.0.0.1", P::companion, local(localCompanion), {},
            match(P::companion, local(localCompanion), u"Bitfocus Companion"_s,
                {u"Companion countdown \u00B7 \u22120:30"_s}),
            &localCompanion, true, companionPaths},
        {"another machine's feed at 127.0.0.1", P::sharedTimers, local(localFeed), {},
            match(P::sharedTimers, local(localFeed), u"Veltrane Broadcast"_s, sharedPreviews, u"Booth Mac"_s),
            &localFeed, true, {feedPath}},
        {"another machine's feed", P::sharedTimers, at(feed), {},
            match(P::sharedTimers, at(feed), u"Veltrane Broadcast"_s, sharedPreviews, u"Booth Mac"_s), &feed, true,
            {feedPath}},
        {"Ontime", P::ontime, at(ontime), {}, match(P::ontime, at(ontime), u"Ontime 3.8.0"_s), &ontime, true,
            {"/api/version", "/api/poll"}},
        {"Capacitimer", P::capacitimer, at(capacitimer), {},
            match(P::capacitimer, at(capacitimer), u"Capacitimer \u00B7 Capacitimer Hall"_s), &capacitimer, true,
            {"/api/server/status", "/api/timer", "/api/settings"}},
        {"Companion with six readings shows four", P::companion, at(sixCompanion), {},
            match(P::companion, at(sixCompanion), u"Bitfocus Companion"_s,
                {u"Companion countdown \u00B7 1:30"_s, u"Timer 1 \u00B7 0:05"_s, u"Timer 2 \u00B7 1:05"_s,
                    u"Timer 3 \u00B7 2:05"_s}),
            &sixCompanion, true, sixCompanionPaths},
        {"Stagetimer at /v1 answering only at /api/v1", P::stagetimer, at(stagetimer, u"/v1"_s), {},
            match(P::stagetimer, at(stagetimer, u"/api/v1"_s), u"Stagetimer API \u00B7 Room & API Key Required"_s),
            &stagetimer, true, {"/v1/", "/api/v1/"}},
        {"Stagetimer at /api/v1 is not tried elsewhere", P::stagetimer, at(ontime, u"/api/v1"_s), {}, {}, &ontime, true,
            {"/api/v1/"}},
        {"the fallback when the first address refuses", P::proPresenter,
            u"http://"_s + authority(privateAddress, closedPort(privateAddress)), at(proPresenter),
            match(P::proPresenter, at(proPresenter), proPresenterDetail, {}, u"Stage Mac"_s), &proPresenter, true,
            {"/version", "/v1/timers"}},
        {"both addresses refuse", P::proPresenter, u"http://"_s + authority(privateAddress, closedPort(privateAddress)),
            u"http://"_s + authority(loopback, closedPort(loopback)), {}, nullptr, false, {}},
        {"Ontime whose poll fails after its version", P::ontime, at(pollFails), {}, {}, &pollFails, true,
            {"/api/version", "/api/poll"}},
        {"the first failing request ends the probe", P::ontime, at(capacitimer), {}, {}, &capacitimer, true,
            {"/api/version"}},
        {"Companion without readings", P::companion, at(emptyCompanion), {}, {}, &emptyCompanion, true, companionPaths},
        {"Ontime at 127.0.0.1: the port test only", P::ontime, local(localOntime), {}, {}, &localOntime, true, {}},
        {"a host that is not private", P::proPresenter,
            u"http://192.168.77.03:"_s + QString::number(proPresenter.port()), {}, {}, &proPresenter, false, {}},
        {"a public host", P::proPresenter, u"http://203.0.113.5:1025"_s, {}, {}, nullptr, false, {}},
        {"no explicit port", P::proPresenter, u"http://192.168.77.3"_s, {}, {}, nullptr, false, {}},
        {"an endpoint not in normal form", P::proPresenter, at(proPresenter, u"/"_s), {}, {}, &proPresenter, true, {}},
        {"a provider that cannot be verified", P::resi, at(proPresenter), {}, {}, &proPresenter, true, {}},
    };

    // A new server has to be added here as well: only the servers in this list have their requests
    // cleared and their connections compared for each row.
    const QList<StubRouteServer *> servers {&proPresenter, &localProPresenter, &ontime, &localOntime, &pollFails,
        &stagetimer, &capacitimer, &emptyCompanion, &sixCompanion, &localCompanion, &feed, &localFeed};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Connection counts keep growing from row to row because the servers are shared, so each
        // row compares against its own starting values. Requests are cleared instead and compared
        // whole.
        QHash<const StubRouteServer *, int> connectionsBefore;
        for (StubRouteServer *server : servers) {
            server->clearRequests();
            connectionsBefore.insert(server, server->connectionCount());
        }
        const TimerDiscoveryTarget candidate {
            c.provider, url(c.endpoint), c.fallback ? std::optional(url(*c.fallback)) : std::nullopt};

        // The port test comes before the check of provider and endpoint form: the rows with a
        // trailing slash and with Resi expect a connection yet no request. A failed request also
        // ends as no match here, whereas verify lets the error through.
        EXPECT_EQ(verifyTarget(candidate), c.expected);

        // Gives a stray connection the chance to be noticed before the checks below claim that
        // there was none.
        drainEvents();
        for (auto *server : servers) {
            // At most one server may be touched in a row; for the others both the connection count
            // and the list of paths must stay unchanged.
            const bool reached = server == c.server;
            if (reached && c.connected) {
                // Waits, because the client side can be finished before the server has processed
                // the new connection. More than one is allowed, since the port test and the
                // requests may each open their own.
                EXPECT_TRUE(processEventsUntil([&] { return server->connectionCount() > connectionsBefore[server]; }))
                    << "a connection";
            } else {
                EXPECT_EQ(server->connectionCount(), connectionsBefore[server]) << "no connection";
            }
            // Companion's reader asks for its values at the same time.
            if (reached && c.provider == SharedTimerProvider::companion)
                EXPECT_EQ(sorted(server->paths()), sorted(c.requests));
            else
                EXPECT_EQ(server->paths(), reached ? c.requests : QList<QByteArray> {});
        }
    }
}

// Calls verify directly, without the port test that verifyTarget does first. Unsuitable addresses
// must therefore yield no match with not a single connection, where verifyTarget would already
// have made one.
TEST_F(TimerSourceVerifierTest, VerifyRefusesAnAddressWithoutAnyConnection)
{
    ProPresenterStandIn proPresenter(privateAddress);
    StubRouteServer localOntime(loopback);
    serveOntime(localOntime);
    StubTCPServer cueTimer(privateAddress);
    const QString proPresenterAt = u"http://"_s + authority(privateAddress, proPresenter.port());
    const struct {
        const char *name;
        SharedTimerProvider provider;
        QString endpoint;
    } cases[] = {
        {"Resi", SharedTimerProvider::resi, proPresenterAt},
        {"Planning Center", SharedTimerProvider::planningCenter, proPresenterAt},
        {"a trailing slash", SharedTimerProvider::proPresenter, proPresenterAt + u"/"_s},
        {"another provider's endpoint", SharedTimerProvider::sharedTimers, proPresenterAt + u"/v1"_s},
        {"Ontime at 127.0.0.1", SharedTimerProvider::ontime, u"http://"_s + authority(loopback, localOntime.port())},
        {"CueTimer written as http", SharedTimerProvider::cueTimer,
            u"http://"_s + authority(privateAddress, cueTimer.port())},
    };
    // The refusal is an empty result and not an exception; an exception from verify would not
    // count as a refusal.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runCoroutine(verifier.verify(c.provider, url(c.endpoint))), std::nullopt);
    }
    // All rows share these servers and the counts start at zero, so one check after the loop
    // covers every row.
    drainEvents();
    EXPECT_EQ(proPresenter.connectionCount(), 0);
    EXPECT_EQ(localOntime.connectionCount(), 0);
    EXPECT_EQ(cueTimer.connectionCount(), 0);
}

// The counterpart to verifyTarget, which turns the same failing Ontime poll into no match: here
// the caller receives the error itself, and its kind tells a connection failure, an undecodable
// body and a refused answer apart.
TEST_F(TimerSourceVerifierTest, VerifyPassesTheFirstErrorOn)
{
    StubRouteServer pollFails(privateAddress);
    serveOntimeFailingPoll(pollFails);
    const URL endpoint = url(u"http://"_s + authority(privateAddress, pollFails.port()));
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(verifier.verify(SharedTimerProvider::ontime, endpoint)); }),
        SharedTimerError::connection);

    // A feed that does not decode, and one that makeReadings refuses.
    StubRouteServer feed(privateAddress);
    feed.setBody(feedPath, R"({"version":1,"hostName":"Booth","timers":[{"id":"x"}]})");
    const URL feedEndpoint = url(u"http://"_s + authority(privateAddress, feed.port()));
    EXPECT_THROW(runCoroutine(verifier.verify(SharedTimerProvider::sharedTimers, feedEndpoint)), json::DecodingError);
    // Well-formed this time, with an empty list of timers and version 2, so it gets past decoding
    // and is turned down afterwards as a bad response.
    feed.setBody(feedPath, R"({"version":2,"hostName":"Booth","timers":[]})");
    EXPECT_EQ(
        sharedTimerErrorOf([&] { runCoroutine(verifier.verify(SharedTimerProvider::sharedTimers, feedEndpoint)); }),
        SharedTimerError::response);

    // A feed without clocks still matches.
    feed.setBody(feedPath, R"({"version":1,"hostName":"Booth","timers":[]})");
    // Unlike Companion, which gives no match without readings, a feed is recognised by its answer
    // alone; the match carries the host name and an empty list of previews.
    const auto match = runCoroutine(verifier.verify(SharedTimerProvider::sharedTimers, feedEndpoint));
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->timerPreviews.isEmpty());
    EXPECT_EQ(match->computerName, u"Booth"_s);
}

TEST_F(TimerSourceVerifierTest, ASilentHTTPServerIsGivenUpAfterTheIdleLimit)
{
    ProPresenterStandIn proPresenter(privateAddress);
    proPresenter.hold(ProPresenterStandIn::versionPath);
    const auto outcome = startCoroutine(verifier.verifyTarget(
        target(SharedTimerProvider::proPresenter, url(u"http://"_s + authority(privateAddress, proPresenter.port())))));
    // The clock may move only once the request has reached the server; advanced sooner, it would
    // not measure the wait for the answer.
    ASSERT_TRUE(processEventsUntil([&] { return proPresenter.heldCount(ProPresenterStandIn::versionPath) == 1; }));

    // The two steps put the limit between 1190 ms and 1210 ms after the request: still waiting at
    // the first, given up at the second.
    clock.advance(1190ms);
    drainEvents();
    EXPECT_FALSE(outcome->done);
    clock.advance(20ms);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    // Two layers of optional: the outer one is set when the coroutine returned and did not throw,
    // the inner one is empty when there is no match. The outer one must be checked before it is
    // dereferenced.
    ASSERT_TRUE(outcome->result);
    EXPECT_EQ(*outcome->result, std::nullopt);
    EXPECT_EQ(proPresenter.paths(), QList<QByteArray> {ProPresenterStandIn::versionPath}) << "no second request";
}

TEST_F(TimerSourceVerifierTest, ASlowHTTPAnswerIsGivenUpAfterTheWholeExchangeLimit)
{
    // Bytes keep coming, so the idle limit never ends the request; the 2 s of the whole exchange do.
    ProPresenterStandIn proPresenter(privateAddress);
    // Trailing spaces are legal JSON whitespace, so the body stays valid and only its length holds
    // up the answer. At 10 bytes every 5 ms, 4000 bytes take about 2 s of real time, far longer
    // than the 270 ms this test spends on processing before the limit is due.
    const QByteArray version = ProPresenterStandIn::fixture(u"version.json"_s) + QByteArray(4000, ' ');
    proPresenter.script(ProPresenterStandIn::versionPath,
        StubHTTPAnswer::inPieces(StubHTTPAnswer::json(version), 10, std::chrono::milliseconds(5)));
    const auto outcome = startCoroutine(verifier.verifyTarget(
        target(SharedTimerProvider::proPresenter, url(u"http://"_s + authority(privateAddress, proPresenter.port())))));
    ASSERT_TRUE(processEventsUntil([&] { return proPresenter.count(ProPresenterStandIn::versionPath) == 1; }));
    processEventsFor(150ms); // the head, before which the reply tells of no progress
    // The checks fall at 0, 500, 1000 and 1500 ms of virtual time, and the fourth advance reaches
    // 2000 ms. The 30 ms of real time in each round let fresh bytes in, so no quiet stretch grows
    // past 500 ms; without them three advances would add up to 1500 ms and the idle limit would
    // end the request first.
    for (int step = 1; step <= 4; ++step) {
        processEventsFor(30ms);
        EXPECT_FALSE(outcome->done) << step;
        clock.advance(500ms);
        drainEvents();
    }
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->result);
    EXPECT_EQ(*outcome->result, std::nullopt);
}

// Destroys the verifier while its request is held back, then lets the answer out. The coroutine
// must finish with a complete match, so it may keep no reference to the verifier itself; the
// budgets belong to the fixture and live on.
TEST_F(TimerSourceVerifierTest, AVerifierMayGoWhileItsVerificationsRun)
{
    ProPresenterStandIn proPresenter(privateAddress);
    proPresenter.hold(ProPresenterStandIn::versionPath);
    const URL endpoint = url(u"http://"_s + authority(privateAddress, proPresenter.port()));
    // Kept on the heap so that it can be destroyed in the middle of the test, which the fixture's
    // own verifier cannot be.
    auto shortLived = std::make_unique<TimerSourceVerifier>(budgets);
    const auto outcome = startCoroutine(shortLived->verifyTarget(target(SharedTimerProvider::proPresenter, endpoint)));
    ASSERT_TRUE(processEventsUntil([&] { return proPresenter.heldCount(ProPresenterStandIn::versionPath) == 1; }));
    shortLived.reset();
    proPresenter.release();
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->result);
    EXPECT_EQ(*outcome->result,
        (TimerSourceMatch {SharedTimerProvider::proPresenter, endpoint, proPresenterDetail, {}, u"Stage Mac"_s}));
}

TEST_F(TimerSourceVerifierTest, ACancelledTargetGivesNone)
{
    ProPresenterStandIn proPresenter(privateAddress);
    const TimerDiscoveryTarget proPresenterTarget
        = target(SharedTimerProvider::proPresenter, url(u"http://"_s + authority(privateAddress, proPresenter.port())));

    // A token cancelled beforehand gives no match even though the server would answer properly.
    CancellationSource before;
    before.cancel();
    EXPECT_EQ(verifyTarget(proPresenterTarget, before.token()), std::nullopt);

    // Cancelled while the first answer is held back.
    proPresenter.hold(ProPresenterStandIn::versionPath);
    CancellationSource during;
    const auto outcome = startCoroutine(verifier.verifyTarget(proPresenterTarget, during.token()));
    ASSERT_TRUE(processEventsUntil([&] { return proPresenter.heldCount(ProPresenterStandIn::versionPath) == 1; }));
    during.cancel();
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->result);
    EXPECT_EQ(*outcome->result, std::nullopt);
    EXPECT_EQ(proPresenter.paths(), QList<QByteArray> {ProPresenterStandIn::versionPath});
}

// Covers the port test alone. For addresses that must be refused, the table names the server a
// looser reading of the address would reach, so a wrong attempt shows up as a connection.
TEST_F(TimerSourceVerifierTest, PortTest)
{
    StubTCPServer privateServer(privateAddress);
    StubTCPServer localServer(loopback);
    // The port a 16-bit cast of 70000 would reach (free in the test's own network namespace).
    StubTCPServer wrappedPort(loopback, 70000 - 65536);
    // 70000 - 65536 is 4464. If that port were already taken, the last row would pass without
    // proving anything, so the test stops here.
    ASSERT_TRUE(wrappedPort.isListening());
    const struct {
        const char *name;
        QString url;
        bool open;
        // The server whose connections are counted, or null where nothing listens at the address.
        const StubTCPServer *server;
    } cases[] = {
        {"a private address", u"http://"_s + authority(privateAddress, privateServer.port()), true, &privateServer},
        {"127.0.0.1 needs no private test", u"tcp://"_s + authority(loopback, localServer.port()), true, &localServer},
        {"a refused port", u"http://"_s + authority(privateAddress, closedPort(privateAddress)), false, nullptr},
        {"no explicit port", u"http://192.168.77.3"_s, false, nullptr},
        {"an empty port", u"http://192.168.77.3:"_s, false, nullptr},
        {"localhost is not 127.0.0.1", u"http://localhost:"_s + QString::number(localServer.port()), false,
            &localServer},
        {"a host that is not private", u"http://192.168.77.03:"_s + QString::number(privateServer.port()), false,
            &privateServer},
        {"a port past 65535", u"http://127.0.0.1:70000"_s, false, &wrappedPort},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each row because the private server appears twice: the first row leaves it
        // with one connection, and the later row must not add another.
        const int before = c.server ? c.server->connectionCount() : 0;
        EXPECT_EQ(portOpen(c.url), c.open);
        if (c.open) {
            // Exactly one new connection: an open port is found with a single attempt, which is
            // then closed without waiting for the server to do so.
            ASSERT_TRUE(processEventsUntil([&] { return c.server->connectionCount() == before + 1; }));
            EXPECT_TRUE(processEventsUntil([&] { return c.server->openConnectionCount() == 0; }))
                << "the connection is closed again";
        } else if (c.server) {
            drainEvents();
            EXPECT_EQ(c.server->connectionCount(), before) << "no connection";
        }
    }
}

TEST_F(TimerSourceVerifierTest, PortTestGivesUpAfterItsLimit)
{
    SilentPort silent;
    const QString address = u"http://"_s + authority(privateAddress, silent.port());
    const auto outcome = startCoroutine(isTCPPortOpen(url(address), {}, AddressResolution {.clock = clock}));
    // Real time in which a port that answered or refused would settle the test; on the silent port
    // it must still be waiting after this.
    processEventsFor(20ms);
    // 390 ms is still within the limit and 400 ms reaches it.
    clock.advance(390ms);
    drainEvents();
    EXPECT_FALSE(outcome->done);
    clock.advance(10ms);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    // The result is an optional, so this asks for a stored false; an outcome without a result
    // would not compare equal.
    EXPECT_EQ(outcome->result, false);
    EXPECT_EQ(clock.uptimeSleepsBegun(), 1u) << "the limit counts uptime";

    // A cancelled test is no at once.
    CancellationSource source;
    const auto cancelled
        = startCoroutine(isTCPPortOpen(url(address), source.token(), AddressResolution {.clock = clock}));
    // The clock is not advanced after this, so the end can come only from the cancellation and not
    // from the 400 ms limit.
    source.cancel();
    ASSERT_TRUE(processEventsUntil([&] { return cancelled->done; }));
    EXPECT_EQ(cancelled->result, false);
}

// Port tests begun together share one timer: none ends before its own limit, and a timer whose
// tests have all ended stops.
TEST_F(TimerSourceVerifierTest, PortTestsBegunTogetherShareOneLimit)
{
    SilentPort silent;
    const QString address = u"http://"_s + authority(privateAddress, silent.port());
    const auto begin
        = [&] { return startCoroutine(isTCPPortOpen(url(address), {}, AddressResolution {.clock = clock})); };
    // The first test is due at 400 ms and the second, begun 5 ms later, at 405 ms.
    const auto first = begin();
    clock.advance(5ms);
    const auto second = begin();
    processEventsFor(20ms);
    EXPECT_EQ(clock.uptimeSleepsBegun(), 1u) << "one timer for both";
    // The clock now stands at 400 ms, the first test's own limit. Both go on, since the shared
    // timer serves them together and may not cut the second one short.
    clock.advance(395ms);
    drainEvents();
    EXPECT_FALSE(second->done) << "the later test is given its whole limit";
    EXPECT_FALSE(first->done) << "and the earlier one ends with it";
    // At 405 ms the later limit is reached and both tests end at once.
    clock.advance(5ms);
    ASSERT_TRUE(processEventsUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->result, false);
    EXPECT_EQ(second->result, false);

    // One begun well after the first round has a timer of its own, and a test that ends early
    // leaves none behind.
    const auto later = begin();
    // Far enough from the start of the previous test that the next one gets its own timer, unlike
    // the 5 ms gap above.
    clock.advance(100ms);
    StubTCPServer server(privateAddress);
    const auto open = startCoroutine(isTCPPortOpen(
        url(u"http://"_s + authority(privateAddress, server.port())), {}, AddressResolution {.clock = clock}));
    ASSERT_TRUE(processEventsUntil([&] { return open->done; }));
    EXPECT_EQ(open->result, true);
    // The four sleeps are the first round's sleep to 400 ms, its second one for the remaining 5
    // ms, and one each for the silent test and the open one.
    EXPECT_EQ(clock.uptimeSleepsBegun(), 4u) << "the first round slept on to its later end, then one each";
    EXPECT_TRUE(processEventsUntil([&] { return clock.pendingSleepers() == 1; })) << "only the silent test's timer";
    // With the 100 ms already passed, this makes 399 ms for the silent test; the next millisecond
    // completes its 400.
    clock.advance(299ms);
    drainEvents();
    EXPECT_FALSE(later->done);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return later->done; }));
    EXPECT_EQ(later->result, false);
}

// A probe connection to a host name looks it up first; one that names nothing fails.
TEST_F(TimerSourceVerifierTest, AProbeConnectionLooksUpAHostName)
{
    StubTCPServer server(loopback);
    const struct {
        const char *name;
        QString host;
        // The state expected once waiting ends. Names under .invalid are reserved and do not
        // resolve, which makes the third row fail in the lookup, before any connection to the
        // server.
        TimerProbeConnection::State settled;
    } cases[] = {
        {"a name of this machine", u"localhost"_s, TimerProbeConnection::State::ready},
        {"an address", u"127.0.0.1"_s, TimerProbeConnection::State::ready},
        {"a name that is nowhere", u"nothing.invalid"_s, TimerProbeConnection::State::failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto connection = std::make_shared<TimerProbeConnection>(c.host, server.port());
        const auto outcome = startCoroutine(connection->waitUntilSettled({}));
        ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
        EXPECT_EQ(connection->state(), c.settled);
    }
    // Two of the three rows reach the server, one by name and one by address.
    EXPECT_TRUE(processEventsUntil([&] { return server.connectionCount() == 2; }));
}

namespace {

// Adds a private server that stays quiet until a test writes to it, and the tcp address leading
// there. Each probe is brought to an open connection first, so a test decides exactly which bytes
// arrive and when.
class CueTimerProbe : public TimerSourceVerifierTest {
protected:
    StubTCPServer server {privateAddress};
    // Must stay below server, because members are initialised in the order of their declaration
    // and this one asks the server for its port.
    URL endpoint = url(u"tcp://"_s + authority(privateAddress, server.port()));

    // Returns once exactly one connection is open at the server, so writes and clock steps that
    // follow affect this probe. A connection left open by an earlier probe would spoil the count.
    std::shared_ptr<CoroutineOutcome<QString>> startProbe()
    {
        auto outcome = startCoroutine(verifier.probeCueTimer(endpoint));
        // EXPECT is used because a fatal gtest assertion can stand only in a function returning
        // void; after a failure here the caller still goes on.
        EXPECT_TRUE(processEventsUntil([&] { return server.openConnectionCount() == 1; }));
        return outcome;
    }
    // Throws the stored exception again so that the helper can read its case. Without a stored
    // error nothing is thrown, and the comparison with an expected case does not hold.
    static std::optional<SharedTimerError::Case> errorOf(const CoroutineOutcome<QString> &outcome)
    {
        return sharedTimerErrorOf([&] {
            if (outcome.error)
                std::rethrow_exception(outcome.error);
        });
    }
};

} // namespace

TEST_F(CueTimerProbe, IdentifiesAFrameSplitOverTwoChunks)
{
    const auto outcome = startProbe();
    // The dollar sign ends a frame. The first one is complete but identifies nothing, so the probe
    // has to pass over it and keep looking.
    const QByteArray frame = "{\"no\":\"cue\"}$" + cueTimerFrame + "$";
    // Holds back the last 20 bytes, including the closing dollar sign, so the probe must keep the
    // unfinished frame until the rest arrives.
    server.write(frame.first(frame.size() - 20));
    processEventsFor(20ms);
    EXPECT_FALSE(outcome->done) << "half a frame identifies nothing";
    server.write(frame.last(20));
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->result, cueTimerDetail);
    EXPECT_TRUE(processEventsUntil([&] { return server.closedByClientCount() == 1; })) << "the probe closes";
}

TEST_F(CueTimerProbe, ASilentServerIsGivenUpAfterItsLimit)
{
    const auto outcome = startProbe();
    // The limit is 1200 ms: 1190 ms must not end the probe, and the next 10 ms must.
    clock.advance(1190ms);
    drainEvents();
    EXPECT_FALSE(outcome->done);
    clock.advance(10ms);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    EXPECT_EQ(errorOf(*outcome), SharedTimerError::connection);
    // Port tests, by contrast, begin an uptime sleep for their limit; a probe that used the same
    // kind would raise this count.
    EXPECT_EQ(clock.uptimeSleepsBegun(), 0u) << "the limit runs on the continuous clock";
    EXPECT_TRUE(processEventsUntil([&] { return server.closedByClientCount() == 1; }));
}

// The same frame identifies the server while the stream stays open. Here the server closes
// straight after writing it, and the end of the stream must win and give a connection error.
TEST_F(CueTimerProbe, TheEndOfTheStreamFailsEvenAfterAValidFrame)
{
    const auto outcome = startProbe();
    server.write(cueTimerFrame + "$");
    server.closeConnections();
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    EXPECT_EQ(errorOf(*outcome), SharedTimerError::connection);
}

TEST_F(CueTimerProbe, ReadsAtMost65536Bytes)
{
    // Frames that identify nothing, then a valid one ending at byte 65,536 or 65,537.
    for (const qsizetype total : {65'536, 65'537}) {
        SCOPED_TRACE(total);
        const auto outcome = startProbe();
        const QByteArray last = cueTimerFrame + "$";
        QByteArray filler;
        // Adds frames of 1000 bytes and stops when 1 to 1000 bytes are left before the valid
        // frame, so the closing filler frame below never gets a negative length. If the valid
        // frame were 200 bytes and the total 65,536, the loop would stop at 65,000, and 335
        // letters plus a dollar sign would bring the filler to 65,336.
        while (filler.size() < total - last.size() - 1000)
            filler += QByteArray(999, 'x') + "$";
        filler += QByteArray(total - last.size() - filler.size() - 1, 'y') + "$";
        // One byte separates the two rounds: at 65,536 the closing dollar sign is the last byte
        // that may be read and the frame counts; at 65,537 it lies beyond the limit and the probe
        // ends with a response error.
        server.write(filler + last);
        ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
        if (total == 65'536)
            EXPECT_EQ(outcome->result, cueTimerDetail);
        else
            EXPECT_EQ(errorOf(*outcome), SharedTimerError::response);
        // Out of the way of the next probe's connection.
        server.abortConnections();
    }
}

TEST_F(CueTimerProbe, APortPast65535IsRefusedWithoutAConnection)
{
    // Listens on 4464, where 70000 would land if it were cut to 16 bits, so such a cut would be
    // seen as a connection here.
    StubTCPServer wrappedPort(privateAddress, 70000 - 65536);
    ASSERT_TRUE(wrappedPort.isListening());
    const auto outcome = startCoroutine(verifier.probeCueTimer(url(u"tcp://192.168.77.3:70000"_s)));
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    // The error names the address as the cause and not the connection, since the port is turned
    // down before anything is dialled.
    EXPECT_EQ(errorOf(*outcome), SharedTimerError::address);
    drainEvents();
    EXPECT_EQ(wrappedPort.connectionCount(), 0);
}

// Takes the whole path for CueTimer: the port test opens and closes one connection, the probe
// opens a second, and the frame read there supplies the match's detail.
TEST_F(CueTimerProbe, VerifiedAsATarget)
{
    const auto outcome = startCoroutine(verifier.verifyTarget(target(SharedTimerProvider::cueTimer, endpoint)));
    // The port test's connection, then the probe's.
    ASSERT_TRUE(processEventsUntil([&] { return server.connectionCount() == 2 && server.openConnectionCount() == 1; }));
    // Written only now because the wait above ensures that the port test's connection is gone and
    // the one still open is the probe's.
    server.write(cueTimerFrame + "$");
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->result);
    EXPECT_EQ(*outcome->result,
        (TimerSourceMatch {SharedTimerProvider::cueTimer, endpoint, cueTimerDetail, {}, std::nullopt}));
}
