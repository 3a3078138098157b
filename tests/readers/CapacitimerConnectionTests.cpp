// A Capacitimer source read through a real LiveTimerConnection from the in-process stand-in.
#include "tests/readers/CapacitimerStandIn.h"
#include "tests/readers/LiveTimerConnectionFixture.h"

#include <QJsonDocument>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

const QHostAddress standInAddress(u"192.168.77.6"_s);

class CapacitimerConnection : public LiveTimerConnectionTest {
protected:
    std::unique_ptr<CapacitimerStandIn> standIn;

    // Must stay void, since the ASSERT macros return without a value. Port 0 lets the system pick
    // the WebSocket port, which the connection then learns from the status route.
    void makeStandIn(quint16 webSocketPort = 0)
    {
        standIn = std::make_unique<CapacitimerStandIn>(standInAddress, 0, webSocketPort);
        ASSERT_TRUE(standIn->isListening());
        ASSERT_TRUE(standIn->webSocket().isListening());
    }

    // Leaving webSocketPort empty makes the connection work out the port from the server status; a
    // value here takes precedence over it.
    LiveTimerConnection &startReading(std::optional<int> webSocketPort = std::nullopt)
    {
        SharedTimerSource source = makeSource(SharedTimerProvider::capacitimer, standIn->endpoint());
        source.webSocketPort = webSocketPort;
        return start(source);
    }

    // Counts on the server's side, so once this is true a push has an open socket to go to.
    bool waitForSocket()
    {
        return processEventsUntil([&] { return standIn->webSocket().openConnectionCount() == 1; });
    }

    // Gives a value only if the latest report holds exactly one reading, so comparing the result
    // with a number also fails for an empty report or an extra timer.
    std::optional<double> lastSeconds() const
    {
        if (readings.isEmpty() || readings.last().size() != 1)
            return std::nullopt;
        return readings.last().first().seconds;
    }
};

TEST_F(CapacitimerConnection, ReportsBeforeTheSocketThenFollowsPushesAndPolls)
{
    makeStandIn();
    standIn->setBody(CapacitimerStandIn::settingsPath, QJsonObject {{u"timerDirection"_s, u"countup"_s}});
    startReading();
    ASSERT_TRUE(waitForSocket());
    // The exact list fixes both the order, settings then timer then status, and that each route is
    // asked once before the socket opens.
    EXPECT_EQ(standIn->paths(),
        (QList<QByteArray> {
            CapacitimerStandIn::settingsPath, CapacitimerStandIn::timerPath, CapacitimerStandIn::statusPath}));
    // The first reading came from the HTTP answers, before the socket existed.
    ASSERT_EQ(readings.size(), 1);
    EXPECT_EQ(events.first(), u"readings"_s);
    const SharedTimerReading first = readings.first().first();
    EXPECT_EQ(first.timerID, u"main"_s);
    EXPECT_EQ(first.metric, SharedTimerMetric::elapsed);
    EXPECT_EQ(first.seconds, 300);

    standIn->pushTimer(CapacitimerStandIn::timer(120, false, true));
    ASSERT_TRUE(processEventsUntil([&] { return readings.size() == 2; }));
    EXPECT_EQ(lastSeconds(), 120);
    EXPECT_EQ(readings.last().first().state, SharedTimerState::paused);

    // A settings push re-reads the held timer in the new direction.
    standIn->pushSettings(QJsonObject {{u"timerDirection"_s, u"countdown"_s}});
    ASSERT_TRUE(processEventsUntil([&] { return readings.size() == 3; }));
    // The push carried settings alone, so the connection has to keep the last timer object and
    // combine it with the new direction.
    EXPECT_EQ(readings.last().first().metric, SharedTimerMetric::remaining);

    // An unknown type with an object "data" still reports; without "data" nothing does.
    standIn->push(QByteArray(R"({"type":"hello","data":{}})"));
    standIn->push(QByteArray(R"({"type":"timer-update"})"));
    standIn->push(QByteArray(R"({"type":"timer-update","data":[1]})"));
    // The hello message takes the readings from 3 to 4. The two after it give no reading to wait
    // for, so the wait is on contacts instead.
    ASSERT_TRUE(processEventsUntil([&] { return contacts >= 5; }));
    EXPECT_EQ(readings.size(), 4);

    // Changes only what a GET answers and sends nothing over the socket, so 90 can arrive only
    // through the poll that pingRound() sets off.
    standIn->setBody(CapacitimerStandIn::timerPath, CapacitimerStandIn::timer(90, true, false));
    pingRound();
    ASSERT_TRUE(processEventsUntil([&] { return readings.size() == 5; }));
    EXPECT_EQ(lastSeconds(), 90);
    EXPECT_EQ(failures, 0);
}

TEST_F(CapacitimerConnection, PushDuringAPollWinsOverThePollsAnswer)
{
    makeStandIn();
    startReading();
    ASSERT_TRUE(waitForSocket());
    // The held answer is fixed at 200 here. The later push changes the route's body to 150 but not
    // this answer, which makes it the older state when it is released.
    standIn->hold(CapacitimerStandIn::timerPath, QJsonDocument(CapacitimerStandIn::timer(200, true, false)).toJson());
    pingRound();
    ASSERT_TRUE(processEventsUntil([&] { return standIn->heldCount(CapacitimerStandIn::timerPath) == 1; }));

    standIn->pushTimer(CapacitimerStandIn::timer(150, true, false));
    ASSERT_TRUE(processEventsUntil([&] { return lastSeconds() == 150; }));
    // Remembered after the push was reported, so one more reading would show that the stale answer
    // got through.
    const qsizetype reported = readings.size();
    standIn->release(CapacitimerStandIn::timerPath);
    // Nothing observable marks a dropped answer, so the test gives it 50 ms to arrive and then
    // checks that nothing changed.
    processEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(readings.size(), reported) << "the older polled object is dropped";
    EXPECT_EQ(lastSeconds(), 150);

    // The next poll, with no push under way, is taken.
    standIn->setBody(CapacitimerStandIn::timerPath, CapacitimerStandIn::timer(140, true, false));
    pingRound();
    ASSERT_TRUE(processEventsUntil([&] { return lastSeconds() == 140; }));
    EXPECT_EQ(failures, 0);
}

TEST_F(CapacitimerConnection, FailedPollClosesTheSocketAndFailsWithConnection)
{
    makeStandIn();
    startReading();
    ASSERT_TRUE(waitForSocket());
    // Only the timer route fails, and only after the socket is open, so the failure comes from the
    // poll and not from the preparation.
    standIn->script(CapacitimerStandIn::timerPath, StubHTTPAnswer {500, {}, "down"});
    pingRound();
    expectOneConnectionFailure();
    // The close frame reaches the server after the client has reported its failure, hence a wait
    // of its own.
    ASSERT_TRUE(processEventsUntil([&] { return !standIn->webSocket().closeCodes().isEmpty(); }));
    EXPECT_EQ(standIn->webSocket().closeCodes().first(), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST_F(CapacitimerConnection, StopDuringThePreparationDropsTheLateAnswer)
{
    makeStandIn();
    // Stalls the preparation between the settings and the status request, so stop() lands while an
    // answer is still outstanding.
    standIn->hold(CapacitimerStandIn::timerPath);
    startReading();
    ASSERT_TRUE(processEventsUntil([&] { return standIn->heldCount(CapacitimerStandIn::timerPath) == 1; }));
    connection->stop();
    standIn->release(CapacitimerStandIn::timerPath);
    processEventsFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(events.isEmpty()) << events.join(u',').toStdString();
    // The late timer answer must not carry the preparation on: no status request, no socket and no
    // event follow it, and stopping is not reported as an error.
    EXPECT_EQ(standIn->count(CapacitimerStandIn::statusPath), 0);
    EXPECT_EQ(standIn->webSocket().acceptedCount(), 0);
    EXPECT_EQ(lastErrorCase(), std::nullopt);
}

TEST_F(CapacitimerConnection, WebSocketPortRules)
{
    // The port Capacitimer listens on unless it says otherwise. (The stand-in's own status, naming
    // its real port, is read in every other test.)
    makeStandIn(3001);
    struct Case {
        const char *name;
        std::optional<int> sourcePort;
        StubHTTPAnswer status;
        bool opens;
        std::optional<SharedTimerError::Case> error;
    };
    // The cases that open must all reach port 3001. In the first the status names port 1, so it
    // connects only if the source's port wins. Text or a missing port falls back to 3001, while a
    // whole number out of range is an error and does not fall back.
    const QList<Case> cases {
        {"the source's port wins over the status", 3001, StubHTTPAnswer {200, {}, R"({"wsPort":1})"}, true, {}},
        {"no status: the usual port", {}, StubHTTPAnswer {404, {}, "no"}, true, {}},
        {"a status without a port", {}, StubHTTPAnswer {200, {}, R"({"version":"2"})"}, true, {}},
        {"a port written as text", {}, StubHTTPAnswer {200, {}, R"({"wsPort":"4000"})"}, true, {}},
        {"port 0", {}, StubHTTPAnswer {200, {}, R"({"wsPort":0})"}, false, SharedTimerError::address},
        {"port 70000", {}, StubHTTPAnswer {200, {}, R"({"wsPort":70000})"}, false, SharedTimerError::address},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The request log would otherwise add up over the cases, and the check for exactly one
        // status request would fail from the second case on.
        standIn->clearRequests();
        // The accepted count keeps growing over the loop, so each case compares with the value it
        // started from.
        const int accepted = standIn->webSocket().acceptedCount();
        standIn->script(CapacitimerStandIn::statusPath, c.status);
        startReading(c.sourcePort);
        if (c.opens) {
            ASSERT_TRUE(processEventsUntil([&] { return standIn->webSocket().acceptedCount() == accepted + 1; }));
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return failures > 0; }));
            EXPECT_EQ(lastErrorCase(), c.error);
            EXPECT_EQ(standIn->webSocket().acceptedCount(), accepted);
            EXPECT_EQ(readings.size(), 1) << "the first reading still came before the socket";
        }
        EXPECT_EQ(standIn->count(CapacitimerStandIn::statusPath), 1) << "the status is always asked";
        connection->stop();
        // Waits until the old socket is gone, so that the next case does not start with a
        // connection left over from this one.
        ASSERT_TRUE(processEventsUntil([&] { return standIn->webSocket().openConnectionCount() == 0; }));
    }
}

} // namespace
