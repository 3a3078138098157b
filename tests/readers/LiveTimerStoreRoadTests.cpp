// The whole road of a streaming source: the store connects it through a real LiveTimerConnection,
// the stand-in pushes a state, and the store's snapshots, failure text and restart follow.
#include "tests/readers/StoreRoadFixture.h"
#include "tests/support/RunCoroutine.h"

#include "model/ClockAndBudgets.h"
#include "model/TimerHTTP.h"
#include "model/TimerSession.h"
#include "readers/LiveTimerConnection.h"
#include "tests/readers/CapacitimerStandIn.h"
#include "tests/readers/StagetimerStandIn.h"
#include "tests/support/StubTCPServer.h"
#include "tests/support/StubWebSocketServer.h"

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

class LiveTimerStoreRoad : public StoreRoadFixture {
protected:
    // Built on the fixture's clock, so whatever the budgets time moves with clock.advance() and
    // not with real time.
    ClockAndBudgets budgets {clock};

    // Hides the fixture's method of the same name, so the call inside has to be qualified. The
    // factory builds a fresh HTTP client and session on each call, while the budgets, the secrets
    // and the clock are shared by the connections it makes.
    void activateWith(const SharedTimerSource &source)
    {
        StoreRoadFixture::activateWith(source, [this](const SharedTimerSource &s) {
            return std::make_shared<LiveTimerConnection>(
                s, &secrets, std::make_shared<TimerHTTP>(makeTimerSession(clock), budgets.shared), clock);
        });
    }

    // The stand-in has a client: it pushes its state and the source goes live with one snapshot.
    void expectLive(const SharedTimerSource &source, const std::function<int()> &openConnections,
        const std::function<void()> &sendState, const QString &timerID, double seconds)
    {
        // A state pushed before the client has joined would reach nobody, so the push waits for
        // exactly one open connection.
        ASSERT_TRUE(processEventsUntil([&] { return openConnections() == 1; }));
        sendState();
        ASSERT_TRUE(waitFor(source, SourceConnection::live));
        // A snapshot is keyed by the source's UUID text, a colon and the provider's timer ID, such
        // as "current" or "aux1" for Ontime.
        const QString id = uuidText(source.id) + u':' + timerID;
        // Waits for the value and not just for a snapshot: after a restart the old snapshot is
        // still in the store, and finding it would prove nothing about the new connection.
        ASSERT_TRUE(processEventsUntil([&] {
            const auto snapshot = store->snapshot(id);
            return snapshot && snapshot->seconds == seconds;
        }));
        const auto snapshot = store->snapshot(id);
        EXPECT_EQ(snapshot->sourceID, source.id);
        // The fallback of -1 turns a missing value into a plain mismatch, since no test pushes a
        // negative time.
        EXPECT_DOUBLE_EQ(snapshot->seconds.value_or(-1), seconds);
        EXPECT_TRUE(snapshot->sourceConnected);
        EXPECT_TRUE(snapshot->isFresh(clock.now()));
        // On the second pass this also shows that the connection text left by the stale phase has
        // been cleared.
        EXPECT_EQ(errorOf(source), QString());
    }

    // The stand-in drops its client: stale with the connection text, then a new connection after
    // the 2 s restart delay, which goes live again on the next pushed state (a new value, so the
    // snapshot shows it came through the new connection).
    void expectStaleAndBack(const SharedTimerSource &source, const std::function<int()> &openConnections,
        const std::function<void()> &closeClient, const std::function<void()> &sendState, const QString &timerID,
        double seconds)
    {
        closeClient();
        ASSERT_TRUE(waitFor(source, SourceConnection::stale));
        EXPECT_EQ(errorOf(source), SharedTimerError::description(SharedTimerError::connection));
        // Going stale must not make a new connection by itself; the factory has still run just
        // once.
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(store->snapshots().isEmpty()) << "the readings stay, no longer connected";

        // Stops 0.1 s short of the delay, so the checks below see the last moment before the
        // restart; the later step of 0.1 s completes the 2 s.
        clock.advance(Duration(1.9));
        drainEvents(); // the restart waits on the clock alone: had it come, it would be made by now
        EXPECT_EQ(made, 1);
        EXPECT_EQ(openConnections(), 0);
        clock.advance(Duration(0.1));
        ASSERT_TRUE(processEventsUntil([&] { return made == 2; }));
        expectLive(source, openConnections, sendState, timerID, seconds);
    }
};

// The endpoint has no path, yet the stub requires /ws, so the connection has to add it. Ontime
// sends milliseconds: 65000 is read as 65 s, and 50000 after the restart as 50 s.
TEST_F(LiveTimerStoreRoad, OntimeSourceGoesLiveGoesStaleWhenTheServerClosesAndComesBack)
{
    StubWebSocketServer server {QHostAddress(u"192.168.77.4"_s)};
    ASSERT_TRUE(server.isListening());
    server.requirePath(u"/ws"_s);
    const SharedTimerSource source
        = makeSource(SharedTimerProvider::ontime, u"http://192.168.77.4:%1"_s.arg(server.port()), u"Ontime"_s);
    activateWith(source);

    const auto open = [&] { return server.openConnectionCount(); };
    const auto sendState = [&](int milliseconds) {
        // The returned closure runs after this call has ended, so it copies the number and refers
        // only to the server, which lives as long as the test.
        return [&server, milliseconds] {
            server.sendText(
                uR"({"type":"poll","payload":{"timer":{"current":%1,"playback":"play"}}})"_s.arg(milliseconds));
        };
    };
    expectLive(source, open, sendState(65000), u"current"_s, 65);
    expectStaleAndBack(
        source, open, [&] { server.close(); }, sendState(50000), u"current"_s, 50);
    // One connection from the activation and one from the restart; a higher count would mean extra
    // attempts.
    EXPECT_EQ(server.acceptedCount(), 2);
}

// CueTimer sends hours, minutes and seconds apart, and the dollar sign closes the message. One
// minute and 30 s gives 90, and one minute and 20 s gives 80.
TEST_F(LiveTimerStoreRoad, CueTimerSourceGoesLiveGoesStaleWhenTheServerClosesAndComesBack)
{
    StubTCPServer server {QHostAddress(u"192.168.77.5"_s)};
    ASSERT_TRUE(server.isListening());
    const SharedTimerSource source
        = makeSource(SharedTimerProvider::cueTimer, u"tcp://192.168.77.5:%1"_s.arg(server.port()), u"CueTimer"_s);
    activateWith(source);

    const auto open = [&] { return server.openConnectionCount(); };
    const auto sendState = [&](int seconds) {
        return [&server, seconds] {
            server.write(u"{\"h\":0,\"m\":1,\"s\":%1,\"name\":\"Walk-in\"}$"_s.arg(seconds).toUtf8());
        };
    };
    expectLive(source, open, sendState(30), u"active"_s, 90);
    expectStaleAndBack(
        source, open, [&] { server.closeConnections(); }, sendState(20), u"active"_s, 80);
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_TRUE(server.received().isEmpty()) << "nothing is ever sent to CueTimer";
}

// Here the pushed number is already in seconds, so it is expected back unchanged. The settings
// request is counted beside the socket because a restart has to repeat it.
TEST_F(LiveTimerStoreRoad, CapacitimerSourceGoesLiveGoesStaleWhenTheServerClosesAndComesBack)
{
    CapacitimerStandIn standIn {QHostAddress(u"192.168.77.7"_s)};
    ASSERT_TRUE(standIn.isListening());
    const SharedTimerSource source = makeSource(SharedTimerProvider::capacitimer, standIn.endpoint(), u"Capacitimer"_s);
    activateWith(source);

    const auto open = [&] { return standIn.webSocket().openConnectionCount(); };
    const auto sendState = [&](double seconds) {
        return [&standIn, seconds] { standIn.pushTimer(CapacitimerStandIn::timer(seconds, true, false)); };
    };
    expectLive(source, open, sendState(240), u"main"_s, 240);
    expectStaleAndBack(
        source, open, [&] { standIn.webSocket().close(); }, sendState(180), u"main"_s, 180);
    EXPECT_EQ(standIn.count(CapacitimerStandIn::settingsPath), 2) << "each connection prepares anew";
}

TEST_F(LiveTimerStoreRoad, StagetimerSourceGoesLiveWithItsControllerLinkGoesStaleAndComesBack)
{
    StagetimerStandIn standIn;
    ASSERT_TRUE(standIn.isAvailable()) << StagetimerStandIn::unavailableMessage().toStdString();
    const QString room = StagetimerStandIn::uniqueRoomID();
    const QJsonObject walkIn {{u"_id"_s, u"t1"_s}, {u"name"_s, u"Walk-in"_s}, {u"duration"_s, u"5:00"_s}};
    // The remaining time is not sent as such; it is the distance from server_time to finish. For
    // 240 s at server time 2000 the finish is 242000, and (242000 - 2000) / 1000 gives 240 again.
    const auto status = [](double remaining, double serverTime) {
        return QJsonObject {{u"timer_id"_s, u"t1"_s}, {u"running"_s, true}, {u"start"_s, 0},
            {u"finish"_s, serverTime + remaining * 1000}, {u"server_time"_s, serverTime}};
    };
    const QString controller = u"http://192.168.77.9:3000/r/controller"_s;
    ASSERT_TRUE(standIn.createRoom(room, u"room-key"_s, QJsonArray {walkIn}, status(300, 1000),
        QJsonArray {QJsonObject {{u"name"_s, u"controller"_s}, {u"url"_s, controller}}}));
    SharedTimerSource source = makeSource(SharedTimerProvider::stagetimer, standIn.endpoint(), u"Stagetimer"_s);
    // The room and its key must be in place before activation, because the connection starts from
    // them. The key is the same text that the room was created with.
    source.roomID = room;
    runCoroutine(secrets.save(u"room-key"_s, source));
    activateWith(source);

    // A counter that is absent reads as 0, so the wait in expectLive simply goes on until the
    // client has joined.
    const auto open = [&] { return standIn.counters(room).value(u"connected"_s).toInt(); };
    const auto sendState = [&](double remaining, double serverTime) {
        return [&, remaining, serverTime] { standIn.emit(room, u"playback_status"_s, status(remaining, serverTime)); };
    };
    expectLive(source, open, sendState(240, 2000), u"t1"_s, 240);
    // The link comes from the room's own list of outputs, where it stands under the name
    // "controller".
    EXPECT_EQ(store->browserURLs().value(source.id), *URL::fromText(controller));
    expectStaleAndBack(
        source, open, [&] { standIn.disconnect(room); }, sendState(180, 3000), u"t1"_s, 180);
    // The restarted connection has to log in again, which makes two logins in this room.
    EXPECT_EQ(standIn.counters(room).value(u"logins"_s).toInt(), 2);
}

} // namespace
