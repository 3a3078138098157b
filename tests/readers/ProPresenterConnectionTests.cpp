#include "tests/readers/ProviderConnectionFixture.h"

#include "tests/readers/ProPresenterStandIn.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

using Paths = QList<QByteArray>;
const QByteArray timers = ProPresenterStandIn::timersPath;
const QByteArray current = ProPresenterStandIn::currentPath;
const QByteArray version = ProPresenterStandIn::versionPath;
const QByteArray video = ProPresenterStandIn::videoPath;
const QByteArray transport = ProPresenterStandIn::transportPath;

class ProPresenterConnection : public ProviderConnectionFixture {
protected:
    // Made anew for each test, so the request counts and changed bodies of one test do not reach
    // the next.
    ProPresenterStandIn standIn {QHostAddress(u"192.168.77.2"_s)};

    // Video is off by default, which keeps the two video requests out of the path lists that the
    // other tests compare.
    SharedTimerSource source(bool includeVideo = false)
    {
        SharedTimerSource s = makeSource(SharedTimerProvider::proPresenter, standIn.endpoint());
        s.includeVideo = includeVideo;
        return s;
    }

    QStringList titles(int poll) const
    {
        QStringList list;
        // value() gives an empty list for a poll that never came, so a missing poll shows as a
        // mismatch and not as an index out of range.
        for (const SharedTimerReading &r : readings.value(poll))
            list.append(r.title);
        return list;
    }

    // Lets the 2 s pause run out and waits for the next poll's readings.
    void nextPoll()
    {
        // Counted before the clock moves, so the wait is for one more set than there was. It also
        // ends on a failure, which is why callers check the failures or the readings themselves.
        const auto before = readings.size();
        clock.advance(Duration(2));
        ASSERT_TRUE(waitForReadingsOrFailure(int(before) + 1));
    }
};

} // namespace

TEST_F(ProPresenterConnection, CatalogueIsReadAtMostEvery30SecondsAndKeptBytesAreDecodedEveryPoll)
{
    make(source()).start();
    ASSERT_TRUE(waitForReadings(1));
    // The name has its own request, so the readings can arrive first; the path list below is
    // complete once the name is in.
    ASSERT_TRUE(processEventsUntil([&] { return names.size() == 1; }));
    EXPECT_EQ(standIn.paths(), (Paths {timers, current, version}));
    EXPECT_EQ(names, QStringList {u"Stage Mac"_s});
    EXPECT_EQ(titles(0), (QStringList {u"Service"_s, u"Walk-in"_s, u"Sermon"_s}));
    const QUuid sourceID = connection->source().id;
    for (const SharedTimerReading &r : readings[0])
        EXPECT_EQ(r.sourceID, sourceID);

    // The catalogue changes in ProPresenter: the kept one still rules until the next catalogue poll.
    standIn.setBody(timers, R"([{"id": {"uuid": "1B6E2C4A-0F3D-4E5B-9A7C-2D8E1F0A3B4C", "name": "Service"},
                                 "allows_overrun": true}])");
    // Forgets the three requests of the first poll, so the counts below start at the second one.
    standIn.clearRequests();
    // Stops 0.1 s before the pause ends; the next step brings the clock to exactly 2 s.
    clock.advance(Duration(1.9));
    EXPECT_TRUE(standIn.pathsBeforeASentinel().isEmpty()) << "the pause is 2 s";
    EXPECT_EQ(readings.size(), 1) << "the pause is 2 s";
    clock.advance(Duration(0.1));
    ASSERT_TRUE(waitForReadings(2));
    EXPECT_EQ(titles(1), (QStringList {u"Service"_s, u"Walk-in"_s, u"Sermon"_s}));
    EXPECT_EQ(readings[1][0].minimumSeconds, 0.0) << "decoded from the kept catalogue";

    // The first poll was at 0 s and the second at 2 s, so poll number n runs at 2n seconds and
    // number 14 at 28 s. Since the requests were cleared, polls 1 to 14 have asked for the values
    // 14 times and for the catalogue not once.
    for (int poll = 2; poll <= 14; ++poll) // t = 4 ... 28 s
        nextPoll();
    EXPECT_EQ(standIn.count(timers), 0);
    EXPECT_EQ(standIn.count(current), 14);
    EXPECT_EQ(failures, 0);

    nextPoll(); // t = 30 s: the catalogue is due again
    EXPECT_EQ(standIn.count(timers), 1);
    EXPECT_EQ(titles(15), QStringList {u"Service"_s});
    // The new catalogue allows the timer to overrun, which removes the lower limit of 0 that the
    // kept one gave.
    EXPECT_EQ(readings[15][0].minimumSeconds, std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return names.size() == 2; }));
    // The name is asked for again together with the catalogue, not with each poll.
    EXPECT_EQ(standIn.count(version), 1);
}

TEST_F(ProPresenterConnection, AFailedCataloguePollKeepsTheOldCatalogueAndReportsOnce)
{
    make(source()).start();
    ASSERT_TRUE(waitForReadings(1));
    // Fourteen more polls bring the clock to 28 s, the last one that still uses the first
    // catalogue.
    for (int poll = 1; poll < 15; ++poll)
        nextPoll();
    ASSERT_EQ(standIn.count(timers), 1);

    // t = 30 s: a new catalogue arrives but the values fail, so the poll fails as a whole.
    standIn.setBody(timers, "[]");
    standIn.script(current, StubHTTPAnswer {500, {}, "busy"});
    clock.advance(Duration(2));
    ASSERT_TRUE(waitForFailure());
    EXPECT_EQ(lastErrorCase(), SharedTimerError::response);
    EXPECT_EQ(standIn.count(timers), 2);

    standIn.clearRequests();
    // Five times the normal pause, so a loop that went on after the failure would have asked
    // again.
    clock.advance(Duration(10));
    EXPECT_TRUE(standIn.pathsBeforeASentinel().isEmpty()) << "no request after the failure";
    EXPECT_EQ(failures, 1);

    // A restart of the same connection still finds the catalogue due: its time did not move.
    connection->start();
    // The error is cleared by the start itself, before an answer has come in.
    EXPECT_EQ(connection->lastError(), std::nullopt);
    // Fifteen sets came from the polls at 0 to 28 s; the failed poll added none, so the restart
    // brings the sixteenth.
    ASSERT_TRUE(waitForReadings(16));
    // Compares the first two requests alone, because the one for the name may or may not have
    // arrived yet.
    EXPECT_EQ(standIn.paths().mid(0, 2), (Paths {timers, current}));
    EXPECT_TRUE(readings.last().isEmpty()) << "the new, empty catalogue";
}

// A bad video answer makes the video reading unavailable and leaves the other timers as they are.
// The transport is asked for only once the video text has been read as a time, and it must hold
// both fields as Booleans, with audio_only false. Both "1:30" and "00:01:30" give 90 s.
TEST_F(ProPresenterConnection, TheVideoCountdownIsAppendedLastAndNeverFailsThePoll)
{
    struct Case {
        const char *name;
        QByteArray videoBody;
        int videoStatus;
        QByteArray transportBody;
        bool available;
        SharedTimerState state;
        bool transportAsked;
    };
    const Case cases[] = {
        {"playing", R"("1:30")", 200, R"({"audio_only": false, "is_playing": true})", true, SharedTimerState::running,
            true},
        {"not playing", R"("1:30")", 200, R"({"audio_only": false, "is_playing": false})", true,
            SharedTimerState::paused, true},
        {"audio only", R"("1:30")", 200, R"({"audio_only": true, "is_playing": true})", false,
            SharedTimerState::unknown, true},
        {"no audio_only", R"("1:30")", 200, R"({"is_playing": true})", false, SharedTimerState::unknown, true},
        {"is_playing not Boolean", R"("1:30")", 200, R"({"audio_only": false, "is_playing": 1})", false,
            SharedTimerState::unknown, true},
        {"transport not JSON", R"("1:30")", 200, "oops", false, SharedTimerState::unknown, true},
        {"video refused", R"("1:30")", 404, R"({"audio_only": false, "is_playing": true})", false,
            SharedTimerState::unknown, false},
        {"video not a text", "90", 200, R"({"audio_only": false, "is_playing": true})", false,
            SharedTimerState::unknown, false},
        {"video text unreadable", R"("soon")", 200, R"({"audio_only": false, "is_playing": true})", false,
            SharedTimerState::unknown, false},
        {"hours, minutes and seconds, as sent", ProPresenterStandIn::asSent(R"("00:01:30")"), 200,
            ProPresenterStandIn::asSent(R"({"audio_only": false, "is_playing": true, "name": "Walk-in loop",)"
                                        R"( "uuid": "5e0b6a8d-4c7a-4b9f-8eaf-6b1c5d4e7f80"})"),
            true, SharedTimerState::running, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own connection, and its first poll must be at index 0 again. The
        // failures are not reset, so the check for 0 covers the earlier rows as well.
        readings.clear();
        standIn.clearRequests();
        standIn.script(video, StubHTTPAnswer {c.videoStatus, {}, c.videoBody});
        standIn.setBody(transport, c.transportBody);
        make(source(true)).start();
        ASSERT_TRUE(waitForReadings(1));
        EXPECT_EQ(failures, 0);
        // The catalogue's three timers and the video countdown.
        ASSERT_EQ(readings[0].size(), 4);
        const SharedTimerReading &reading = readings[0].last();
        EXPECT_EQ(reading.timerID, u"video"_s);
        EXPECT_EQ(reading.title, u"Video countdown"_s);
        EXPECT_EQ(reading.metric, SharedTimerMetric::playbackRemaining);
        EXPECT_EQ(reading.available, c.available);
        EXPECT_EQ(reading.state, c.state);
        EXPECT_EQ(reading.seconds, c.available ? std::optional(90.0) : std::nullopt);
        EXPECT_EQ(reading.minimumSeconds, c.available ? std::optional(0.0) : std::nullopt);
        // A paused or unavailable countdown must stand still between polls.
        EXPECT_EQ(reading.extrapolate, c.state == SharedTimerState::running);
        EXPECT_TRUE(reading.capabilities.empty() || c.available);
        EXPECT_EQ(standIn.count(transport), c.transportAsked ? 1 : 0);
        // Ends this row's loop, so that it cannot poll while the next row counts its requests.
        connection->stop();
    }
}

// An empty catalogue is a valid answer: the poll reports an empty list, which differs from no
// report, and the next poll follows as usual.
TEST_F(ProPresenterConnection, EmptyAnswersStillReportAndTheLoopGoesOn)
{
    standIn.setBody(timers, "[]");
    standIn.setBody(current, "[]");
    make(source()).start();
    ASSERT_TRUE(waitForReadings(1));
    EXPECT_TRUE(readings[0].isEmpty());
    nextPoll();
    EXPECT_EQ(readings.size(), 2);
    EXPECT_EQ(failures, 0);
}

TEST_F(ProPresenterConnection, LoopbackIsReadWithoutTheLocalNetworkGuard)
{
    ProPresenterStandIn local(QHostAddress::LocalHost);
    make(makeSource(SharedTimerProvider::proPresenter, local.endpoint())).start();
    ASSERT_TRUE(waitForReadingsOrFailure(1));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(readings.value(0).size(), 3);
}

TEST_F(ProPresenterConnection, AStoredEndpointThatValidationWouldRewriteFailsWithAddressUnsent)
{
    const QString texts[] = {
        u"http://192.168.77.2"_s, // no port: validation writes 1025 in
        u"http://192.168.77.2:%1/"_s.arg(standIn.port()), // a path
        u"http://8.8.8.8:%1"_s.arg(standIn.port()), // not local at all
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // Without the reset the wait below would be satisfied by the failure of the row before.
        failures = 0;
        SharedTimerSource s = source();
        // Set directly on the source, so the text reaches the connection just as written.
        s.endpoint = *URL::fromText(text);
        make(s).start();
        ASSERT_TRUE(waitForFailure());
        EXPECT_EQ(lastErrorCase(), SharedTimerError::address);
    }
    // The rows fail before anything is sent; even the one that differs by a single slash reaches
    // no server.
    EXPECT_TRUE(standIn.paths().isEmpty());
}

// Holding the answer puts the stop between the request and its answer. After that neither a good
// nor a bad answer may cause an event, an error or the request for the values that would normally
// follow.
TEST_F(ProPresenterConnection, AStoppedReadReportsNothingWhetherItSucceedsOrFails)
{
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        standIn.clearRequests();
        standIn.script(timers,
            succeeds ? StubHTTPAnswer::held(StubHTTPAnswer {200, {}, ProPresenterStandIn::fixture(u"timers.json"_s)})
                     : StubHTTPAnswer::held(StubHTTPAnswer {500, {}, "no"}));
        make(source()).start();
        // The request must have arrived before the stop, or there would be no answer under way to
        // ignore.
        ASSERT_TRUE(processEventsUntil([&] { return standIn.count(timers) == 1; }));
        connection->stop();
        standIn.release();
        // Real time, not the test clock: the released answer needs a moment to travel through the
        // event loop.
        processEventsFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(events.isEmpty());
        EXPECT_EQ(standIn.count(current), 0);
        EXPECT_EQ(connection->lastError(), std::nullopt);
    }
}

TEST_F(ProPresenterConnection, AnUnreachableSourceFailsWithConnectionAndRestartingClearsTheError)
{
    standIn.stop();
    make(source()).start();
    ASSERT_TRUE(waitForFailure());
    EXPECT_EQ(lastErrorCase(), SharedTimerError::connection);

    // Started twice in a row: the first run never begins, the second reports once.
    ASSERT_TRUE(standIn.listen());
    connection->start();
    EXPECT_EQ(connection->lastError(), std::nullopt);
    connection->start();
    ASSERT_TRUE(waitForReadings(1));
    standIn.pathsBeforeASentinel(); // a second run's requests would have arrived
    EXPECT_EQ(readings.size(), 1);
    EXPECT_EQ(standIn.count(timers), 1);
    // Still the one failure from the first start; neither restart added another.
    EXPECT_EQ(failures, 1);
}

TEST_F(ProPresenterConnection, ANameArrivingAfterStopIsDropped)
{
    standIn.script(
        version, StubHTTPAnswer::held(StubHTTPAnswer {200, {}, ProPresenterStandIn::fixture(u"version.json"_s)}));
    make(source()).start();
    // The readings arrive although the answer with the name is held back, so a poll does not wait
    // for the name.
    ASSERT_TRUE(waitForReadings(1));
    // Makes sure that the name is really under way when the connection stops.
    ASSERT_TRUE(processEventsUntil([&] { return standIn.count(version) == 1; }));
    connection->stop();
    standIn.release();
    processEventsFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(names.isEmpty());
}
