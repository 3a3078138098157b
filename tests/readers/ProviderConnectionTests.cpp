/*
 * Tests how ProviderConnection polls its providers: the pause between reads, the order of
 * callbacks, the error each failure turns into, and what a stopped or destroyed connection still
 * reports. The cloud and companion tests use fakes that count their calls and can be held at a
 * ReadGate, while the shared timer tests fetch from a stub HTTP server. The usual course is to
 * make a connection, start it, let real events settle, and then move the virtual clock just short
 * of the next read and onto it.
 */
#include "tests/readers/ProviderConnectionFixture.h"

#include "BuildSettings.h"
#include "network/records/TimerBroadcast.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/WaitPoint.h"
#include "readers/CompanionReading.h"
#include "readers/PlanningCenterReadingClient.h"
#include "readers/ResiReadingClient.h"
#include "resi/records/ResiStudioError.h"
#include "tests/support/MakeReading.h"
#include "tests/support/StubHTTPServer.h"

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

SharedTimerReading fakeReading(const SharedTimerSource &source, const QString &timerID)
{
    return makeReading(source.id, timerID);
}

// Holds a fake's read in flight until the test answers it or, when the read honours its token,
// the token is cancelled. Outlives the reads it holds.
struct ReadGate {
    // When false, pass() waits on a default token instead of the caller's, which imitates a client
    // that ignores cancellation and answers late.
    bool honoursToken = true;
    Waker waker;
    bool cancelled = false;

    bool isHolding() const { return waker.isWaiting(); }

    // The waker is stored before the wait begins, so a test can poll isHolding() and later wake
    // the read through it. A cancellation is noted for the test and then rethrown, so the fake
    // never reaches its answer.
    QCoro::Task<void> pass(CancellationToken token)
    {
        WaitPoint wait(honoursToken ? token : CancellationToken());
        waker = wait.waker();
        try {
            co_await wait;
        } catch (const Cancelled &) {
            cancelled = true;
            throw;
        }
    }
};

// Answers with the readings the test sets (after its gate, when it has one), or throws what the
// test sets.
class FakePlanningCenterClient final : public PlanningCenterReadingClient {
public:
    int calls = 0;
    // Expected to throw. It runs inside the coroutine, after the call is counted and before the
    // gate, so the exception reaches the connection when it awaits the task.
    std::function<void()> fail;
    std::optional<PlanningCenterSelection> selection;
    QList<SharedTimerReading> answer;
    // Borrowed, not owned: the gate has to live until the read held at it has ended.
    ReadGate *gate = nullptr;

    QCoro::Task<QList<SharedTimerReading>> fetchReadings(SharedTimerSource, CancellationToken token) override
    {
        ++calls;
        if (fail)
            fail();
        if (gate)
            co_await gate->pass(token);
        co_return answer;
    }
    std::optional<PlanningCenterSelection> resolvedSelection() const override { return selection; }
};

// The single-reading counterpart of the fake above, with the same order of steps: count, fail,
// wait, answer.
class FakeResiClient final : public ResiReadingClient {
public:
    int calls = 0;
    std::function<void()> fail;
    SharedTimerReading answer;
    ReadGate *gate = nullptr;

    QCoro::Task<SharedTimerReading> fetchReading(SharedTimerSource, CancellationToken token) override
    {
        ++calls;
        if (fail)
            fail();
        if (gate)
            co_await gate->pass(token);
        co_return answer;
    }
};

// The factory hands this reader over as a unique_ptr, so the test can't look into it later. It
// therefore counts its reads through a pointer to a variable of the test.
class FakeCompanionReader final : public CompanionReading {
public:
    explicit FakeCompanionReader(int *calls, ReadGate *gate = nullptr)
        : m_calls(calls)
        , m_gate(gate)
    {
    }
    QCoro::Task<QList<SharedTimerReading>> read(SharedTimerSource source, CancellationToken token) override
    {
        ++*m_calls;
        if (m_gate)
            co_await m_gate->pass(token);
        co_return QList<SharedTimerReading> {fakeReading(source, u"countdown"_s)};
    }

private:
    int *m_calls;
    ReadGate *m_gate;
};

PlanningCenterSelection selection(PlanningCenterPlanMode mode)
{
    PlanningCenterSelection s;
    s.organizationID = u"org"_s;
    s.serviceTypeID = u"st"_s;
    s.planID = u"plan"_s;
    s.planTimeID = u"time"_s;
    s.planMode = mode;
    return s;
}

class ProviderConnectionPolling : public ProviderConnectionFixture {
protected:
    static SharedTimerSource planningCenterSource()
    {
        SharedTimerSource source
            = makeSource(SharedTimerProvider::planningCenter, QString::fromUtf8(build::planningCenterAPIBase));
        // Fixed mode is the default here; the selection test sets its own.
        source.planningCenter = selection(PlanningCenterPlanMode::fixed);
        return source;
    }

    static SharedTimerSource resiSource()
    {
        SharedTimerSource source = makeSource(SharedTimerProvider::resi, QString::fromUtf8(build::resiCentralAPIBase));
        // One id is in upper case and the other in lower case. The five-second test reads with
        // this very pair, so both forms must be accepted.
        source.resiStudio = ResiStudioSelection {
            u"6F1C2B3A-1111-4222-8333-944455556666"_s, u"6f1c2b3a-1111-4222-8333-944455556667"_s};
        return source;
    }
};

} // namespace

// The order is compared as one list over two cycles, so a selection reported late, or only in the
// first cycle, would fail.
TEST_F(ProviderConnectionPolling, PlanningCenterReportsAnAutomaticSelectionBeforeEveryCyclesReadings)
{
    for (const auto mode : {PlanningCenterPlanMode::automatic, PlanningCenterPlanMode::fixed}) {
        SCOPED_TRACE(int(mode));
        events.clear();
        SharedTimerSource source = planningCenterSource();
        source.planningCenter = selection(PlanningCenterPlanMode::fixed);
        auto client = std::make_shared<FakePlanningCenterClient>();
        // The client offers a selection in fixed mode too, so its absence from the events shows
        // that the mode decides, not a missing value.
        client->selection = selection(mode);
        client->answer = {fakeReading(source, u"item"_s)};
        make(source, client).start();
        drainEvents();
        // 9.9 s leaves the count at 1 and the further 0.1 s completes the 10 s pause, which pins
        // the interval from both sides.
        clock.advance(Duration(9.9));
        EXPECT_EQ(client->calls, 1) << "the pause is 10 s";
        clock.advance(Duration(0.1));
        EXPECT_EQ(client->calls, 2);
        const QStringList expected = mode == PlanningCenterPlanMode::automatic
            ? QStringList {u"selection"_s, u"readings"_s, u"selection"_s, u"readings"_s}
            : QStringList {u"readings"_s, u"readings"_s};
        EXPECT_EQ(events, expected);
        // Ends this run before the next pass clears `events` and moves the same clock again.
        connection->stop();
    }
}

// Each row throws from the client's first call. The Cancelled row matters most: with no stop
// behind it, a cancellation counts as a lost connection and is not swallowed.
TEST_F(ProviderConnectionPolling, CloudErrorsAreMappedReportedOnceAndNeverRetried)
{
    struct Case {
        const char *name;
        bool resi;
        std::function<void()> fail;
        SharedTimerError::Case expected;
    };
    const Case cases[] = {
        {"planning denied", false, [] { throw PlanningCenterError(PlanningCenterError::denied); },
            SharedTimerError::permission},
        {"planning account changed", false, [] { throw PlanningCenterError(PlanningCenterError::accountChanged); },
            SharedTimerError::authentication},
        {"planning rate limit", false, [] { throw SharedTimerError(SharedTimerError::rateLimited); },
            SharedTimerError::rateLimited},
        {"planning cancellation nobody asked for", false, [] { throw Cancelled(); }, SharedTimerError::connection},
        {"resi account", true, [] { throw ResiStudioError(ResiStudioError::account); },
            SharedTimerError::authentication},
        {"resi network", true, [] { throw ResiStudioError(ResiStudioError::network); }, SharedTimerError::connection},
        {"resi other", true, [] { throw std::runtime_error("x"); }, SharedTimerError::connection},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        failures = 0;
        auto planning = std::make_shared<FakePlanningCenterClient>();
        auto resi = std::make_shared<FakeResiClient>();
        // Both fakes get the failure, though the source decides which one is asked. The sum of
        // their calls is therefore 1 whichever provider the row uses.
        planning->fail = c.fail;
        resi->fail = c.fail;
        make(c.resi ? resiSource() : planningCenterSource(), planning, resi).start();
        ASSERT_TRUE(waitForFailure());
        EXPECT_EQ(lastErrorCase(), c.expected);
        // A minute would hold six Planning Center pauses of 10 s or twelve Resi pauses of 5 s, so
        // a retry at the polling pace would show in the counts.
        clock.advance(Duration(60));
        EXPECT_EQ(planning->calls + resi->calls, 1);
        EXPECT_EQ(failures, 1);
    }
}

TEST_F(ProviderConnectionPolling, ResiReadsOneReadingEveryFiveSecondsAndNeedsACanonicalSelection)
{
    auto resi = std::make_shared<FakeResiClient>();
    const SharedTimerSource source = resiSource();
    resi->answer = fakeReading(source, u"next-cue"_s);
    make(source, nullptr, resi).start();
    ASSERT_TRUE(waitForReadings(1));
    ASSERT_EQ(readings[0].size(), 1);
    EXPECT_EQ(readings[0][0].timerID, u"next-cue"_s);
    clock.advance(Duration(4.9));
    EXPECT_EQ(resi->calls, 1);
    clock.advance(Duration(0.1));
    EXPECT_EQ(resi->calls, 2);
    connection->stop();

    // No selection at all, a second id that is no UUID, and a first id in braces. QUuid parses the
    // braced form, so being parseable is not enough to be accepted.
    const std::optional<ResiStudioSelection> unusable[] = {
        std::nullopt,
        ResiStudioSelection {u"6F1C2B3A-1111-4222-8333-944455556666"_s, u"venue"_s},
        ResiStudioSelection {u"{6F1C2B3A-1111-4222-8333-944455556666}"_s, u"6f1c2b3a-1111-4222-8333-944455556667"_s},
    };
    for (const auto &selection : unusable) {
        // waitForFailure() returns at once while the count is above zero, so it is reset before
        // each connection.
        failures = 0;
        SharedTimerSource broken = resiSource();
        broken.resiStudio = selection;
        auto untouched = std::make_shared<FakeResiClient>();
        make(broken, nullptr, untouched).start();
        ASSERT_TRUE(waitForFailure());
        EXPECT_EQ(lastErrorCase(), SharedTimerError::unsupported);
        // The selection is checked before the client is asked, so a bad one costs no request.
        EXPECT_EQ(untouched->calls, 0);
    }
}

// The factory runs once for two reads, so whatever a reader holds between cycles is kept for the
// whole run.
TEST_F(ProviderConnectionPolling, CompanionSkipsTheLoopGuardAndKeepsOneReaderEveryFiveSeconds)
{
    int made = 0;
    int reads = 0;
    // A ".local" name that resolves nowhere: the loop's guard would fail it.
    const SharedTimerSource source
        = makeSource(SharedTimerProvider::companion, u"http://no-such-companion.local:8000"_s);
    make(source, nullptr, nullptr, [&](std::shared_ptr<TimerReadHTTP> http) -> std::unique_ptr<CompanionReading> {
        EXPECT_TRUE(http);
        ++made;
        return std::make_unique<FakeCompanionReader>(&reads);
    }).start();
    // Waiting for either outcome lets a refused host show up as a failure straight away, not as a
    // wait that runs out.
    ASSERT_TRUE(waitForReadingsOrFailure(1));
    EXPECT_EQ(failures, 0);
    clock.advance(Duration(4.9));
    EXPECT_EQ(reads, 1);
    clock.advance(Duration(0.1));
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(made, 1);
}

// Runs three sources, two ways to end and two kinds of client: twelve passes. None may produce an
// event, whether the read is cancelled or answers after the end.
TEST_F(ProviderConnectionPolling, StopOrDestructionEndsAReadInFlightAndDropsItsLateAnswer)
{
    enum class End { stop, destroy };
    const SharedTimerSource companion
        = makeSource(SharedTimerProvider::companion, u"http://no-such-companion.local:8000"_s);
    for (const SharedTimerSource &source : {planningCenterSource(), resiSource(), companion}) {
        for (const End end : {End::stop, End::destroy}) {
            for (const bool honoursToken : {true, false}) {
                SCOPED_TRACE(::testing::Message()
                    << int(source.provider) << " " << (end == End::stop ? "stop" : "destroy") << " " << honoursToken);
                events.clear();
                // The gate lives for one pass, so its read has to be over by then: cancellation
                // ends it when the token is honoured, and the explicit wake below ends it
                // otherwise.
                ReadGate gate;
                gate.honoursToken = honoursToken;
                auto planning = std::make_shared<FakePlanningCenterClient>();
                auto resi = std::make_shared<FakeResiClient>();
                planning->gate = &gate;
                resi->gate = &gate;
                planning->answer = {fakeReading(source, u"late"_s)};
                resi->answer = fakeReading(source, u"late"_s);
                int reads = 0;
                make(source, planning, resi, [&](std::shared_ptr<TimerReadHTTP>) {
                    return std::make_unique<FakeCompanionReader>(&reads, &gate);
                }).start();
                // Ending the connection before the read reaches the gate would test a different
                // case, one with nothing in flight.
                ASSERT_TRUE(processEventsUntil([&] { return gate.isHolding(); }));

                // A weak pointer shows whether the connection still exists without keeping it
                // alive. After stop the fixture still owns it and its error must be empty; an
                // expired pointer is accepted only after destroy.
                const std::weak_ptr<ProviderConnection> weak = connection;
                if (end == End::stop)
                    connection->stop();
                else
                    connection.reset();
                // The cancelled read unwinds in the event loop, so the gate is looked at only
                // after draining.
                drainEvents();
                if (honoursToken) {
                    EXPECT_TRUE(gate.cancelled) << "the read in flight ends with its run";
                    EXPECT_FALSE(gate.isHolding());
                } else {
                    // A client that answers anyway, late.
                    gate.waker.wake();
                    drainEvents();
                }
                EXPECT_TRUE(events.isEmpty()) << events.join(u' ').toStdString();
                if (const auto alive = weak.lock())
                    EXPECT_EQ(alive->lastError(), std::nullopt);
                else
                    EXPECT_EQ(end, End::destroy);
            }
        }
    }
}

TEST_F(ProviderConnectionPolling, TheClientsOfOtherProvidersAreDropped)
{
    // A ProPresenter connection given both clients never calls them (and so never needs them).
    auto planning = std::make_shared<FakePlanningCenterClient>();
    auto resi = std::make_shared<FakeResiClient>();
    make(makeSource(SharedTimerProvider::proPresenter, u"127.0.0.1:9"_s), planning, resi);
    connection.reset();
    // With the connection gone the test's own pointer is the single owner left; a copy held
    // elsewhere would make the count 2.
    EXPECT_EQ(planning.use_count(), 1);
    EXPECT_EQ(resi.use_count(), 1);
}

namespace {

class SharedTimersFeed : public ProviderConnectionFixture {
protected:
    // A private address that is not loopback, unlike the server in the loopback test below.
    StubHTTPServer server {QHostAddress(u"192.168.77.2"_s)};

    SharedTimerSource source() const
    {
        return makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.2:%1"_s.arg(server.port()));
    }

    // Two running countdowns with 120 s left, sampled 1.5 s before sending. The Resi preview comes
    // second, so the readings test looks for it at index 1.
    static QByteArray feed()
    {
        TimerBroadcast broadcast;
        broadcast.hostName = u"Booth Mac"_s;
        for (const auto &[digit, preview] : {std::pair {'a', false}, std::pair {'b', true}}) {
            TimerBroadcast::Clock c;
            c.id = QString(64, QLatin1Char(digit));
            c.name = preview ? u"Next cue"_s : u"Sermon"_s;
            c.metric = SharedTimerMetric::remaining;
            c.state = SharedTimerState::running;
            c.seconds = 120;
            c.age = 1.5;
            c.freshness = 15;
            c.moving = true;
            c.available = true;
            c.resiPreview = preview;
            broadcast.timers.append(c);
        }
        return broadcast.encoded();
    }
};

} // namespace

TEST_F(SharedTimersFeed, ReadingsAreDatedByAgePlusHalfTheRoundTripAndResiPreviewsAdmitted)
{
    // The held answer keeps the request open until release(), which lets the test choose the round
    // trip on the virtual clock.
    server.enqueue(StubHTTPAnswer::held(StubHTTPAnswer {200, {{"Content-Type", "application/json"}}, feed()}));
    make(source()).start();
    // The request must have arrived before the clock moves, or the 0.4 s would pass before the
    // round trip begins.
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 1; }));
    EXPECT_EQ(server.requests()[0].target, "/api/veltrane/v1/timers");
    EXPECT_FALSE(server.requests()[0].hasHeader("Authorization"));
    clock.advance(Duration(0.4)); // the answer takes 0.4 s
    server.release();
    ASSERT_TRUE(waitForReadingsOrFailure(1));
    ASSERT_EQ(failures, 0);
    ASSERT_EQ(readings[0].size(), 2);
    for (const SharedTimerReading &r : readings[0]) {
        EXPECT_EQ(r.sourceID, connection->source().id);
        // Half of the 0.4 s round trip is 0.2 s, so with the age of 1.5 s each sample lies 1.7 s
        // in the past.
        EXPECT_NEAR((clock.now() - r.sampledAt).count(), 1.5 + 0.2, 1e-6);
    }
    EXPECT_EQ(readings[0][1].broadcastResiPreview, true);

    // An answer that takes no time adds no latency.
    server.enqueue(StubHTTPAnswer {200, {}, feed()});
    clock.advance(Duration(2));
    ASSERT_TRUE(waitForReadings(2));
    EXPECT_NEAR((clock.now() - readings[1][0].sampledAt).count(), 1.5, 1e-6);
}

// The first body is no JSON and the second lacks its timers, so neither decodes and both give
// connection. The third is complete but carries version 2, which breaks a rule of the feed and
// gives response.
TEST_F(SharedTimersFeed, AFeedThatDoesNotDecodeOrBreaksItsRulesFails)
{
    const std::pair<QByteArray, SharedTimerError::Case> cases[] = {
        {"not json", SharedTimerError::connection},
        {R"({"version": 1, "hostName": "Mac"})", SharedTimerError::connection},
        {R"({"version": 2, "hostName": "Mac", "timers": []})", SharedTimerError::response},
    };
    for (const auto &[body, expected] : cases) {
        SCOPED_TRACE(body.toStdString());
        failures = 0;
        server.enqueue(StubHTTPAnswer {200, {}, body});
        make(source()).start();
        ASSERT_TRUE(waitForFailure());
        EXPECT_EQ(lastErrorCase(), expected);
    }
}

TEST_F(SharedTimersFeed, LoopbackIsReadWithoutTheLocalNetworkGuard)
{
    StubHTTPServer local;
    local.enqueue(StubHTTPAnswer {200, {}, feed()});
    // The address is written as a loopback literal with the port the stub was given.
    make(makeSource(SharedTimerProvider::sharedTimers, u"127.0.0.1:%1"_s.arg(local.port()))).start();
    ASSERT_TRUE(waitForReadingsOrFailure(1));
    EXPECT_EQ(failures, 0);
}
