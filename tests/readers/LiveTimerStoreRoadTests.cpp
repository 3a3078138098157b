// The whole road of a streaming source: the store connects it through a real LiveTimerConnection,
// the stand-in pushes a state, and the store's snapshots, failure text and restart follow.
#include "tests/model/TimerStoreFixture.h"

#include "model/TimerHTTP.h"
#include "readers/LiveTimerConnection.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubTCPServer.h"
#include "tests/support/StubWebSocketServer.h"

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

class LiveTimerStoreRoad : public TimerStoreFixture {
protected:
    int made = 0;

    void activateWith(const SharedTimerSource &source)
    {
        seedSources({source});
        store = std::make_unique<TimerStore>(
            defaults, secrets,
            [this](const SharedTimerSource &s) -> std::shared_ptr<TimerConnection> {
                ++made;
                return std::make_shared<LiveTimerConnection>(s, &secrets, std::make_shared<TimerHTTP>(), clock);
            },
            clock, monitors.factory(), [this] { return interfaces; }, planningCenterAccount,
            [] { return std::shared_ptr<PlanningCenterServiceTypeSource>(); });
        store->setActive(true);
        monitors.last()->push(NetworkPathStatus::satisfied);
        drainEvents();
    }

    bool waitFor(const SharedTimerSource &source, SourceConnection state)
    {
        return processEventsUntil([&] { return stateOf(source) == state; });
    }

    // The stand-in has a client: it pushes its state and the source goes live with one snapshot.
    void expectLive(const SharedTimerSource &source, const std::function<int()> &openConnections,
        const std::function<void()> &sendState, const QString &timerID, double seconds)
    {
        ASSERT_TRUE(processEventsUntil([&] { return openConnections() == 1; }));
        sendState();
        ASSERT_TRUE(waitFor(source, SourceConnection::live));
        const QString id = uuidText(source.id) + u':' + timerID;
        ASSERT_TRUE(processEventsUntil([&] {
            const auto snapshot = store->snapshot(id);
            return snapshot && snapshot->seconds == seconds;
        }));
        const auto snapshot = store->snapshot(id);
        EXPECT_EQ(snapshot->sourceID, source.id);
        EXPECT_DOUBLE_EQ(snapshot->seconds.value_or(-1), seconds);
        EXPECT_TRUE(snapshot->sourceConnected);
        EXPECT_TRUE(snapshot->isFresh(clock.now()));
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
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(store->snapshots().isEmpty()) << "the readings stay, no longer connected";

        clock.advance(Duration(1.9));
        processEventsFor(std::chrono::milliseconds(20));
        EXPECT_EQ(made, 1);
        EXPECT_EQ(openConnections(), 0);
        clock.advance(Duration(0.1));
        ASSERT_TRUE(processEventsUntil([&] { return made == 2; }));
        expectLive(source, openConnections, sendState, timerID, seconds);
    }
};

TEST_F(LiveTimerStoreRoad, OntimeSourceGoesLiveGoesStaleWhenTheServerClosesAndComesBack)
{
    StubWebSocketServer server{QHostAddress(u"192.168.77.4"_s)};
    ASSERT_TRUE(server.isListening());
    server.requirePath(u"/ws"_s);
    const SharedTimerSource source =
        makeSource(SharedTimerProvider::ontime, u"http://192.168.77.4:%1"_s.arg(server.port()), u"Ontime"_s);
    activateWith(source);

    const auto open = [&] { return server.openConnectionCount(); };
    const auto sendState = [&](int milliseconds) {
        return [&server, milliseconds] {
            server.sendText(
                uR"({"type":"poll","payload":{"timer":{"current":%1,"playback":"play"}}})"_s.arg(milliseconds));
        };
    };
    expectLive(source, open, sendState(65000), u"current"_s, 65);
    expectStaleAndBack(source, open, [&] { server.close(); }, sendState(50000), u"current"_s, 50);
    EXPECT_EQ(server.acceptedCount(), 2);
}

TEST_F(LiveTimerStoreRoad, CueTimerSourceGoesLiveGoesStaleWhenTheServerClosesAndComesBack)
{
    StubTCPServer server{QHostAddress(u"192.168.77.5"_s)};
    ASSERT_TRUE(server.isListening());
    const SharedTimerSource source =
        makeSource(SharedTimerProvider::cueTimer, u"tcp://192.168.77.5:%1"_s.arg(server.port()), u"CueTimer"_s);
    activateWith(source);

    const auto open = [&] { return server.openConnectionCount(); };
    const auto sendState = [&](int seconds) {
        return [&server, seconds] {
            server.write(u"{\"h\":0,\"m\":1,\"s\":%1,\"name\":\"Walk-in\"}$"_s.arg(seconds).toUtf8());
        };
    };
    expectLive(source, open, sendState(30), u"active"_s, 90);
    expectStaleAndBack(source, open, [&] { server.closeConnections(); }, sendState(20), u"active"_s, 80);
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_TRUE(server.received().isEmpty()) << "nothing is ever sent to CueTimer";
}

} // namespace
