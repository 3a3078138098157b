// A Stagetimer source read through a real LiveTimerConnection from the Node stand-in, which runs
// the socket.io library the service itself runs.
#include "tests/readers/LiveTimerConnectionFixture.h"
#include "tests/readers/StagetimerStandIn.h"
#include "tests/support/RunCoroutine.h"

#include <QJsonArray>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

QJsonObject timer(const QString &id, const QString &name, const QString &duration)
{
    return {{u"_id"_s, id}, {u"name"_s, name}, {u"appearance"_s, u"COUNTDOWN"_s}, {u"duration"_s, duration}};
}

// A running countdown with `remaining` seconds on the server's clock at `serverTime` ms.
QJsonObject running(const QString &timerID, double remaining, double serverTime)
{
    return {{u"timer_id"_s, timerID}, {u"running"_s, true}, {u"start"_s, serverTime},
        {u"finish"_s, serverTime + remaining * 1000}, {u"server_time"_s, serverTime}};
}

class StagetimerConnection : public LiveTimerConnectionTest {
protected:
    StagetimerStandIn standIn;
    const QString room = StagetimerStandIn::uniqueRoomID();
    const QString key = u"key-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonArray timers {timer(u"t1"_s, u"Walk-in"_s, u"5:00"_s), timer(u"t2"_s, u"Sermon"_s, u"30:00"_s)};

    void SetUp() override
    {
        ASSERT_TRUE(standIn.isAvailable()) << StagetimerStandIn::unavailableMessage().toStdString();
    }

    LiveTimerConnection &startReading()
    {
        SharedTimerSource source = makeSource(SharedTimerProvider::stagetimer, standIn.endpoint());
        source.roomID = room;
        runCoroutine(secrets.save(key, source));
        return start(source);
    }

    int counter(const char *name) { return standIn.counters(room).value(QLatin1StringView(name)).toInt(); }
    int requests(const char *route)
    {
        return standIn.counters(room).value(u"requests"_s).toObject().value(QLatin1StringView(route)).toInt();
    }

    bool waitForLogin()
    {
        return processEventsUntil([&] { return counter("connected") == 1; });
    }

    // Emits and waits until the connection has seen it: any further batch of readings.
    bool emitAndWait(const QString &event, const QJsonValue &payload)
    {
        const qsizetype before = readings.size();
        return standIn.emit(room, event, payload) == 1 && processEventsUntil([&] { return readings.size() > before; });
    }

    std::optional<SharedTimerReading> reading(const QString &timerID) const
    {
        if (readings.isEmpty())
            return std::nullopt;
        for (const SharedTimerReading &r : readings.last()) {
            if (r.timerID == timerID)
                return r;
        }
        return std::nullopt;
    }
};

TEST_F(StagetimerConnection, FirstReadingsControllerLinkThenLiveEvents)
{
    const QJsonArray links {QJsonObject {{u"name"_s, u"Viewer"_s}, {u"url"_s, u"http://192.168.77.9:3000/r/viewer"_s}},
        QJsonObject {{u"name"_s, u"CONTROLLER"_s}, {u"url"_s, u"http://192.168.77.9:3000/r/controller"_s}}};
    ASSERT_TRUE(standIn.createRoom(room, key, timers, running(u"t1"_s, 300, 1000), links));
    startReading();
    ASSERT_TRUE(waitForLogin());

    // The room's first readings come from its HTTP API, before the link and the stream.
    ASSERT_GE(events.size(), 2);
    EXPECT_EQ(events.mid(0, 2), (QStringList {u"readings"_s, u"browserURL"_s}));
    EXPECT_EQ(browserURLs, (QList<URL> {*URL::fromText(u"http://192.168.77.9:3000/r/controller")}));
    ASSERT_EQ(readings.first().size(), 2);
    EXPECT_EQ(readings.first()[0].timerID, u"t1"_s);
    EXPECT_EQ(readings.first()[0].seconds, 300);
    EXPECT_EQ(readings.first()[0].state, SharedTimerState::running);
    EXPECT_EQ(readings.first()[1].seconds, 1800);
    EXPECT_EQ(readings.first()[1].metric, SharedTimerMetric::duration);
    EXPECT_EQ(requests("get_all_timers"), 1);
    EXPECT_EQ(requests("get_status"), 1);
    EXPECT_EQ(requests("get_output_links"), 1);
    EXPECT_EQ(counter("unauthorized"), 0);

    ASSERT_TRUE(emitAndWait(u"playback_status"_s, running(u"t2"_s, 1200, 5000)));
    EXPECT_EQ(reading(u"t2"_s)->seconds, 1200);
    EXPECT_EQ(reading(u"t1"_s)->metric, SharedTimerMetric::duration);

    // A status produced before the one held is dropped without a word; the next event's readings
    // still show the held one.
    const qsizetype before = readings.size();
    ASSERT_EQ(standIn.emit(room, u"playback_status"_s, running(u"t1"_s, 10, 4000)), 1);
    ASSERT_TRUE(emitAndWait(u"current_timer"_s, timer(u"t3"_s, u"Closing"_s, u"2:00"_s)));
    EXPECT_EQ(readings.size(), before + 1);
    EXPECT_EQ(reading(u"t2"_s)->seconds, 1200);
    EXPECT_EQ(reading(u"t3"_s)->seconds, 120);

    // The room's heartbeat is answered: the server counts our pong and keeps us.
    ASSERT_EQ(standIn.ping(room), 1);
    ASSERT_TRUE(processEventsUntil([&] { return counter("pongs") == 1; }));
    EXPECT_EQ(counter("connected"), 1);
    EXPECT_EQ(failures, 0);
}

TEST_F(StagetimerConnection, TimersChangedReloadsTheListAtMostEveryTwoSeconds)
{
    ASSERT_TRUE(standIn.createRoom(room, key, timers, running(u"t1"_s, 300, 1000)));
    startReading();
    ASSERT_TRUE(waitForLogin());
    ASSERT_TRUE(
        standIn.updateState(room, QJsonObject {{u"timers"_s, QJsonArray {timer(u"t9"_s, u"New"_s, u"1:00"_s)}}}));

    clock.advance(Duration(1.5));
    ASSERT_TRUE(emitAndWait(u"timers_changed"_s, QJsonValue()));
    EXPECT_EQ(requests("get_all_timers"), 1);
    EXPECT_TRUE(reading(u"t1"_s)) << "readings from the list held";

    clock.advance(Duration(1.0));
    ASSERT_TRUE(emitAndWait(u"timers_changed"_s, QJsonValue()));
    EXPECT_EQ(requests("get_all_timers"), 2);
    ASSERT_EQ(readings.last().size(), 1);
    EXPECT_EQ(readings.last().first().timerID, u"t9"_s);

    // Right after that reload, another burst only re-reports.
    ASSERT_TRUE(emitAndWait(u"timers_changed"_s, QJsonValue()));
    EXPECT_EQ(requests("get_all_timers"), 2);

    // The interval is not measured on the wall clock: setting it back an hour changes nothing.
    clock.setWallDate(clock.now() - Duration(3600));
    clock.advance(Duration(2.5));
    ASSERT_TRUE(emitAndWait(u"timers_changed"_s, QJsonValue()));
    EXPECT_EQ(requests("get_all_timers"), 3);
    EXPECT_EQ(failures, 0);

    // The event sent without data (42["timers_changed"]) reads as the same event with null data.
    clock.advance(Duration(2.5));
    ASSERT_TRUE(emitAndWait(u"timers_changed"_s, QJsonValue(QJsonValue::Undefined)));
    EXPECT_EQ(requests("get_all_timers"), 4);
    EXPECT_EQ(counter("connected"), 1);
    EXPECT_EQ(failures, 0);
}

TEST_F(StagetimerConnection, StatusIsReloadedOnceThirtySecondsOldAndAnOlderOneEndsTheRun)
{
    ASSERT_TRUE(standIn.createRoom(room, key, timers, running(u"t1"_s, 300, 1000)));
    startReading();
    ASSERT_TRUE(waitForLogin());
    ASSERT_TRUE(standIn.updateState(room, QJsonObject {{u"status"_s, running(u"t1"_s, 270, 31000)}}));

    // Pings every 8 s; the status is 24 s old after three and 32 s old after four.
    for (int round = 1; round <= 3; ++round)
        pingRound();
    EXPECT_EQ(requests("get_status"), 1);
    const qsizetype before = readings.size();
    clock.advance(LiveTimerConnection::pingInterval);
    ASSERT_TRUE(processEventsUntil([&] { return readings.size() > before; }));
    EXPECT_EQ(requests("get_status"), 2);
    EXPECT_EQ(reading(u"t1"_s)->seconds, 270);

    // The server now answers with a status older than the one held.
    ASSERT_TRUE(standIn.updateState(room, QJsonObject {{u"status"_s, running(u"t1"_s, 500, 2000)}}));
    for (int round = 1; round <= 4; ++round)
        pingRound();
    expectOneConnectionFailure();
    EXPECT_EQ(requests("get_status"), 3);
    EXPECT_EQ(reading(u"t1"_s)->seconds, 270);
}

TEST_F(StagetimerConnection, RefusedKeysAndAClosingRoom)
{
    struct Case {
        const char *name;
        QJsonObject state; // applied to the room before the source starts
        SharedTimerError::Case expected;
        int logins;
    };
    const QList<Case> cases {
        // The API refuses the key: nothing further is asked, no socket.
        {"API refuses", QJsonObject {{u"fail"_s, QJsonObject {{u"get_all_timers"_s, 401}}}},
            SharedTimerError::authentication, 0},
        // The API takes it but the stream's login is refused with a connect error ("44").
        {"stream refuses", QJsonObject {{u"streamKey"_s, u"another"_s}}, SharedTimerError::authentication, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString caseRoom = StagetimerStandIn::uniqueRoomID();
        ASSERT_TRUE(standIn.createRoom(caseRoom, key, timers, running(u"t1"_s, 300, 1000)));
        ASSERT_TRUE(standIn.updateState(caseRoom, c.state));
        SharedTimerSource source = makeSource(SharedTimerProvider::stagetimer, standIn.endpoint());
        source.roomID = caseRoom;
        runCoroutine(secrets.save(key, source));
        start(source);
        ASSERT_TRUE(processEventsUntil([&] { return failures > 0; }));
        EXPECT_EQ(lastErrorCase(), c.expected);
        EXPECT_EQ(standIn.counters(caseRoom).value(u"logins"_s).toInt(), c.logins);
        connection->stop();
    }

    // A room that drops us ("41") ends the run with connection.
    ASSERT_TRUE(standIn.createRoom(room, key, timers, running(u"t1"_s, 300, 1000)));
    startReading();
    ASSERT_TRUE(waitForLogin());
    ASSERT_EQ(standIn.disconnect(room), 1);
    expectOneConnectionFailure();
}

TEST_F(StagetimerConnection, FailingLinksStillOpenTheStream)
{
    ASSERT_TRUE(standIn.createRoom(
        room, key, timers, running(u"t1"_s, 300, 1000), {}, QJsonObject {{u"get_output_links"_s, 500}}));
    startReading();
    ASSERT_TRUE(waitForLogin());
    EXPECT_TRUE(browserURLs.isEmpty());
    ASSERT_TRUE(emitAndWait(u"playback_status"_s, running(u"t1"_s, 100, 2000)));
    EXPECT_EQ(reading(u"t1"_s)->seconds, 100);
    EXPECT_EQ(failures, 0);
}

TEST_F(StagetimerConnection, RoomRequestsWaitForTheBudgetTheyWereGivenOnTheTestClock)
{
    ASSERT_TRUE(standIn.createRoom(room, key, timers, running(u"t1"_s, 300, 1000)));
    // The room's host has just spent its whole burst: the next token comes 0.75 s later.
    const QString host = URL::fromText(standIn.endpoint())->host();
    for (int taken = 0; taken < TimerRequestBudget::sharedLimits.capacity; ++taken)
        runCoroutine(budgets.shared.acquire(host, false));
    startReading();
    drainEvents();
    // The count is itself a request to the stand-in, answered after any the reader had sent.
    EXPECT_EQ(requests("get_all_timers"), 0);

    // Each of the room's three requests goes out only once the test's clock has given it a token.
    for (const char *route : {"get_all_timers", "get_status", "get_output_links"}) {
        SCOPED_TRACE(route);
        clock.advance(Duration(0.76));
        ASSERT_TRUE(processEventsUntil([&] { return requests(route) == 1; }));
    }
    ASSERT_TRUE(waitForLogin());
    EXPECT_EQ(failures, 0);
}

} // namespace
