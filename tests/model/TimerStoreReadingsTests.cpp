/*
 * Checks what a timer store does with what a connection reports: batches of readings, signs of
 * life, failures, browser links, computer names and followed plans. The tests act as the
 * connection by calling `deliver`, `contact`, `fail` or a report method on `current(source)`, then
 * look at the store's library, states and errors. A failure makes the source stale and, for errors
 * a restart may cure, leads to a new connection after a delay, so `current` has to be asked again
 * once the clock has moved. A delivered batch starts the count of failures over; contact alone
 * does not.
 */
#include "tests/support/RunCoroutine.h"
#include "tests/support/TimerStoreFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

using TimerStoreReadings = TimerStoreFixture;

// Asking for the connection of a source the store never connected fails that one test at the
// asking line; it does not hand back null for the next `->` to crash the whole executable.
TEST_F(TimerStoreReadings, AMissingConnectionFailsTheTestInsteadOfCrashing)
{
    const auto source = proPresenter();
    makeStore(); // inactive: no connection is made

    ::testing::TestPartResultArray failures;
    // Stays true unless the statement after the call is reached, which would mean that `current`
    // returned instead of throwing.
    bool leftTheBody = true;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The interceptor collects the failure, so it does not count against this test, and the
        // exception ends the statement before `->` can use a missing connection.
        try {
            current(source)->deliver({reading(source, u"A"_s)});
            leftTheBody = false;
        } catch (const ::testing::AssertionException &) {
        }
    }

    EXPECT_TRUE(leftTheBody);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
    EXPECT_THAT(failures.GetTestPartResult(0).message(), ::testing::HasSubstr("no current connection"));
    // The failure is placed in the test's own file, so the helper passes on the caller's position
    // and not its own.
    EXPECT_THAT(failures.GetTestPartResult(0).file_name(), ::testing::EndsWith("TimerStoreReadingsTests.cpp"));
}

TEST_F(TimerStoreReadings, InvalidReadingsAndReadingsOfOtherSourcesAreDroppedSilently)
{
    const auto source = proPresenter(u"192.168.77.5"_s);
    const auto other = proPresenter(u"192.168.77.6"_s);
    startWith({source, other});

    // Starts from a reading of the source that is otherwise in order and then applies `change`, so
    // each entry has one reason to be dropped. A timer ID that names its case would show up in the
    // result below if the reading got through.
    const auto invalid = [&](const char *timerID, auto change) {
        SharedTimerReading r = reading(source, QString::fromUtf8(timerID));
        change(r);
        return r;
    };
    // The good readings stand first and last, which shows that a bad one neither ends the batch
    // nor spoils its neighbors. The foreign reading is valid in itself but came over the wrong
    // connection, and is dropped instead of being stored for `other`.
    const QList<SharedTimerReading> batch {
        reading(source, u"good1"_s),
        invalid("", [](auto &) {}),
        invalid("longID", [](auto &r) { r.timerID = QString(201, u'x'); }),
        invalid("longTitle", [](auto &r) { r.title = QString(257, u'x'); }),
        invalid("longDetails", [](auto &r) { r.details = QString(513, u'x'); }),
        invalid("longTarget", [](auto &r) { r.targetID = QString(257, u'x'); }),
        invalid("hugeSeconds", [](auto &r) { r.seconds = 31'536'001; }),
        invalid("nanSeconds", [](auto &r) { r.seconds = std::nan(""); }),
        invalid("hugeMinimum", [](auto &r) { r.minimumSeconds = -31'536'001; }),
        invalid("infiniteSample",
            [](auto &r) { r.sampledAt = Date::fromReferenceSeconds(std::numeric_limits<double>::infinity()); }),
        invalid("fastRate", [](auto &r) { r.rate = 10.5; }),
        invalid("negativeRate", [](auto &r) { r.rate = -1; }),
        invalid("lowFreshness", [](auto &r) { r.broadcastFreshness = 0.5; }),
        invalid("highFreshness", [](auto &r) { r.broadcastFreshness = 121; }),
        reading(other, u"foreign"_s),
        reading(source, u"good2"_s),
    };
    current(source)->deliver(batch);

    EXPECT_EQ(readingIDs(source), (QStringList {u"good1"_s, u"good2"_s}));
    EXPECT_TRUE(readingIDs(other).isEmpty());
    EXPECT_EQ(stateOf(source), SourceConnection::live);
    EXPECT_EQ(stateOf(other), SourceConnection::connecting);
    EXPECT_EQ(storedLibrary().readings.size(), 2);
}

TEST_F(TimerStoreReadings, ABatchKeepsAtMost256ReadingsAndCarriesNoneBeyondThat)
{
    const auto source = proPresenter();
    startWith({source});
    // A vanished timer would normally stay on as unavailable; here the new batch alone fills the
    // limit, so this one must go.
    current(source)->deliver({reading(source, u"old"_s)});

    QList<SharedTimerReading> batch;
    for (int i = 0; i < 300; ++i)
        batch.append(reading(source, u"T%1"_s.arg(i)));
    current(source)->deliver(batch);

    const QStringList ids = readingIDs(source);
    ASSERT_EQ(ids.size(), 256);
    EXPECT_EQ(ids.first(), u"T0"_s);
    EXPECT_EQ(ids.last(), u"T255"_s);
}

TEST_F(TimerStoreReadings, VanishedTimersStayUnavailableWithoutControlsAfterTheCurrentOnes)
{
    const auto source = proPresenter();
    startWith({source});
    QList<SharedTimerReading> first {reading(source, u"A"_s), reading(source, u"B"_s), reading(source, u"C"_s)};
    // B needs a control to lose, or the check for empty capabilities would prove nothing.
    first[1].capabilities = {SharedTimerAction::start};
    current(source)->deliver(first);

    // Only A comes back. B and C keep their place in the list and B its last value of 60, but they
    // are no longer available.
    current(source)->deliver({reading(source, u"A"_s, 30)});

    EXPECT_EQ(readingIDs(source), (QStringList {u"A"_s, u"B"_s, u"C"_s}));
    const auto &readings = store->saved().readings;
    EXPECT_TRUE(readings.at(0).available);
    EXPECT_EQ(readings.at(0).seconds, 30);
    EXPECT_FALSE(readings.at(1).available);
    EXPECT_TRUE(readings.at(1).capabilities.empty());
    EXPECT_EQ(readings.at(1).seconds, 60);
    EXPECT_FALSE(readings.at(2).available);
}

TEST_F(TimerStoreReadings, TimersAnotherMacStoppedSharingDisappearAtOnce)
{
    const auto source = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.5"_s);
    startWith({source});
    current(source)->deliver({reading(source, u"A"_s), reading(source, u"B"_s), reading(source, u"C"_s)});
    // B and C are removed here, where a proPresenter source would keep them as unavailable.
    current(source)->deliver({reading(source, u"A"_s)});
    EXPECT_EQ(readingIDs(source), (QStringList {u"A"_s}));
}

TEST_F(TimerStoreReadings, ABatchWithNothingAcceptedStillMakesTheSourceLiveAndResetsItsAttempts)
{
    const auto source = proPresenter();
    startWith({source});
    current(source)->deliver({reading(source, u"A"_s)});
    current(source)->fail(SharedTimerError(SharedTimerError::response));
    clock.advance(Duration(2));
    current(source)->fail(SharedTimerError(SharedTimerError::response));
    // Two failures have used the 2 s and 4 s delays, so a third without a reset would wait 8 s.
    clock.advance(Duration(4));
    ASSERT_EQ(connections.madeCount(source.id), 3);

    SharedTimerReading broken = reading(source, u"A"_s);
    // A rate of 11 is refused, which leaves nothing of the batch. It still counts as an answer
    // from the source: the error is cleared and A is treated as vanished.
    broken.rate = 11;
    current(source)->deliver({broken});
    EXPECT_EQ(stateOf(source), SourceConnection::live);
    EXPECT_FALSE(store->errors().contains(source.id));
    ASSERT_EQ(store->saved().readings.size(), 1);
    EXPECT_FALSE(store->saved().readings.first().available);

    // The attempts start over: the next failure is restarted after 2 s again.
    current(source)->fail(SharedTimerError(SharedTimerError::response));
    clock.advance(Duration(2));
    EXPECT_EQ(connections.madeCount(source.id), 4);
}

TEST_F(TimerStoreReadings, TheSourceThatUpdatedLastStandsAtTheEnd)
{
    const auto a = proPresenter(u"192.168.77.5"_s);
    const auto b = proPresenter(u"192.168.77.6"_s);
    startWith({a, b});
    current(a)->deliver({reading(a, u"A1"_s)});
    current(b)->deliver({reading(b, u"B1"_s)});
    // The readings of `a` move as a block to the end of the list, so B1 comes to the front without
    // having changed.
    current(a)->deliver({reading(a, u"A1"_s), reading(a, u"A2"_s)});
    QStringList order;
    for (const SharedTimerReading &r : store->saved().readings)
        order.append(r.timerID);
    EXPECT_EQ(order, (QStringList {u"B1"_s, u"A1"_s, u"A2"_s}));
}

TEST_F(TimerStoreReadings, CallbacksOfAReplacedConnectionChangeNothing)
{
    const auto source = proPresenter();
    startWith({source});
    const auto old = current(source);
    clock.advance(Duration(1));
    store->reconnectSource(source.id);
    ASSERT_NE(current(source), old);
    EXPECT_FALSE(old->isRunning());

    clock.advance(Duration(19));
    // Each kind of callback is tried at 20 s. One that got through would show in the readings,
    // state, names, links or errors checked below, or in the watchdog's timing at the end.
    old->deliver({reading(source, u"A"_s)});
    old->contact();
    old->reportComputerName(u"Booth"_s);
    old->reportBrowserURL(*URL::fromText(u"http://192.168.77.5:1025"_s));
    old->fail(SharedTimerError(SharedTimerError::response));
    EXPECT_TRUE(store->saved().readings.isEmpty());
    EXPECT_EQ(stateOf(source), SourceConnection::connecting);
    EXPECT_TRUE(store->computerNames().isEmpty());
    EXPECT_TRUE(store->browserURLs().isEmpty());
    EXPECT_FALSE(store->errors().contains(source.id));
    const auto replacement = current(source);
    ASSERT_TRUE(replacement);
    EXPECT_TRUE(replacement->isRunning());

    // The late contact did not count: the new connection (started at 1 s) is failed by the pass
    // at 24 s.
    clock.advance(Duration(4));
    // At 24 s the replacement has been silent for 23 s, over the 20 s allowed; had the contact at
    // 20 s counted, it would have been 4 s.
    EXPECT_FALSE(replacement->isRunning());
    EXPECT_EQ(stateOf(source), SourceConnection::stale);
}

TEST_F(TimerStoreReadings, ReadingsThatArriveWhileInactiveAreDropped)
{
    const auto source = proPresenter();
    startWith({source});
    const auto connection = current(source);
    // A copy of the callback can still be called after deactivation, like a batch that was already
    // on its way when the store was told to stop.
    const auto onReadings = connection->onReadings;
    store->setActive(false);
    onReadings({reading(source, u"A"_s)});
    EXPECT_TRUE(store->saved().readings.isEmpty());
    EXPECT_EQ(stateOf(source), SourceConnection::suspended);
}

TEST_F(TimerStoreReadings, ContactKeepsASourceAliveWithoutResettingItsAttempts)
{
    const auto source = proPresenter();
    startWith({source});
    current(source)->fail(SharedTimerError(SharedTimerError::connection));
    clock.advance(Duration(2));
    // Fifty seconds pass with a contact every 5 s, well within the 20 s of silence the watchdog
    // allows.
    for (int i = 0; i < 10; ++i) {
        clock.advance(Duration(5));
        current(source)->contact();
    }
    EXPECT_EQ(connections.madeCount(source.id), 2);
    EXPECT_EQ(stateOf(source), SourceConnection::connecting);
    current(source)->fail(SharedTimerError(SharedTimerError::connection));
    // Had contact reset the attempts, this second failure would be restarted after 2 s; the
    // restart comes after 4 s in all.
    clock.advance(Duration(2));
    EXPECT_EQ(connections.madeCount(source.id), 2);
    clock.advance(Duration(2));
    EXPECT_EQ(connections.madeCount(source.id), 3);
}

TEST_F(TimerStoreReadings, SixFailuresInARowAreRestartedAfter2_4_8_16_30SecondsThenLeftStale)
{
    const auto source = proPresenter();
    startWith({source});
    const SharedTimerError::Case errors[] = {SharedTimerError::connection, SharedTimerError::address,
        SharedTimerError::response, SharedTimerError::rateLimited, SharedTimerError::stale};
    // The delay doubles from 2 s and ends at 30 s, where doubling would give 32.
    const double delays[] = {2, 4, 8, 16, 30};
    for (int i = 0; i < 5; ++i) {
        current(source)->fail(SharedTimerError(errors[i]));
        EXPECT_EQ(stateOf(source), SourceConnection::stale);
        EXPECT_EQ(errorOf(source), SharedTimerError::description(errors[i]));
        // Stopping 0.5 s short and then going the rest pins the delay from both sides. The count
        // includes the connection from activation: for i = 2 it is still 3 after 7.5 s and becomes
        // 4 after 8 s.
        clock.advance(Duration(delays[i] - 0.5));
        EXPECT_EQ(connections.madeCount(source.id), i + 1) << "restart " << i + 1 << " came early";
        clock.advance(Duration(0.5));
        EXPECT_EQ(connections.madeCount(source.id), i + 2) << "restart " << i + 1 << " missing";
        EXPECT_EQ(stateOf(source), SourceConnection::connecting);
    }
    // The sixth failure finds no delay left. Ten minutes without a new connection show that the
    // source is given up, with its last error kept.
    current(source)->fail(SharedTimerError(SharedTimerError::response));
    clock.advance(Duration(600));
    EXPECT_EQ(connections.madeCount(source.id), 6);
    EXPECT_EQ(stateOf(source), SourceConnection::stale);
    EXPECT_EQ(errorOf(source), SharedTimerError::description(SharedTimerError::response));

    // The user's reconnect starts the sequence over.
    store->reconnectSource(source.id);
    // A failure without an error is shown as a connection error. The reconnect made the seventh
    // connection, and the restart after 2 s makes the eighth.
    current(source)->fail(std::nullopt);
    EXPECT_EQ(errorOf(source), SharedTimerError::description(SharedTimerError::connection));
    clock.advance(Duration(2));
    EXPECT_EQ(connections.madeCount(source.id), 8);
}

TEST_F(TimerStoreReadings, AnotherMacsFeedIsRestartedEvery30SecondsWithoutEnd)
{
    const auto source = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.5"_s);
    startWith({source});
    // From the fifth failure on the delay stays at 30 s, where a proPresenter source is left alone
    // at the sixth.
    for (const double delay : {2, 4, 8, 16, 30, 30, 30, 30}) {
        const int made = connections.madeCount(source.id);
        current(source)->fail(SharedTimerError(SharedTimerError::connection));
        clock.advance(Duration(delay - 0.5));
        EXPECT_EQ(connections.madeCount(source.id), made);
        clock.advance(Duration(0.5));
        EXPECT_EQ(connections.madeCount(source.id), made + 1) << "after " << delay << " s";
    }
}

TEST_F(TimerStoreReadings, ErrorsARestartCannotCureAreNotRestarted)
{
    for (const auto error : {SharedTimerError::authentication, SharedTimerError::unsupported, SharedTimerError::storage,
             SharedTimerError::permission}) {
        // A shared feed is otherwise restarted without end, so staying at two connections can only
        // be due to the error itself.
        const auto source = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.5"_s);
        startWith({source});
        current(source)->fail(SharedTimerError(SharedTimerError::connection));
        clock.advance(Duration(2));

        current(source)->fail(SharedTimerError(error));
        clock.advance(Duration(120));
        EXPECT_EQ(connections.madeCount(source.id), 2) << "error case " << int(error);
        EXPECT_EQ(stateOf(source), SourceConnection::stale);
        EXPECT_EQ(errorOf(source), SharedTimerError::description(error));
        // The old store and its pending events must be gone before the next round starts its own.
        store.reset();
        drainEvents();
    }
}

TEST_F(TimerStoreReadings, ARestartWhoseSourceWasReconnectedOrRemovedMeanwhileDoesNothing)
{
    const auto kept = proPresenter(u"192.168.77.5"_s);
    const auto removed = proPresenter(u"192.168.77.6"_s);
    startWith({kept, removed});
    current(kept)->fail(SharedTimerError(SharedTimerError::connection));
    current(removed)->fail(SharedTimerError(SharedTimerError::connection));

    // Both restarts are due at 2 s. The reconnect and the removal come at 1 s, so at 6 s `kept`
    // must have gained just the reconnect's connection and `removed` must still have only its
    // first.
    clock.advance(Duration(1));
    store->reconnectSource(kept.id);
    ASSERT_TRUE(runCoroutine(store->removeSource(removed.id)));
    clock.advance(Duration(5));
    EXPECT_EQ(connections.madeCount(kept.id), 2);
    EXPECT_EQ(connections.madeCount(removed.id), 1);
    EXPECT_EQ(stateOf(kept), SourceConnection::connecting);
}

TEST_F(TimerStoreReadings, DeactivationCancelsPendingRestarts)
{
    const auto source = proPresenter();
    startWith({source});
    current(source)->fail(SharedTimerError(SharedTimerError::connection));
    store->setActive(false);
    clock.advance(Duration(60));
    // The restart was due at 2 s; one that outlived the deactivation would have made a second
    // connection.
    EXPECT_EQ(connections.madeCount(source.id), 1);
    EXPECT_EQ(stateOf(source), SourceConnection::stale);
}

TEST_F(TimerStoreReadings, BrowserLinksAreKeptOnlyForTheSourceOrStagetimersSite)
{
    const QString stagetimerSite = QString::fromUtf8(build::stagetimerDisplayName);
    // For the source's own pages, scheme, host and port must match the endpoint, so a missing port
    // fails too, and so does a user name. On the stagetimer site only https at the default port is
    // taken, and a subdomain does not count. A fragment rules out either kind.
    const struct {
        QString url;
        bool accepted;
    } cases[] = {
        {u"http://192.168.77.5:1025/stage"_s, true},
        {u"http://192.168.77.5:1025"_s, true},
        {u"https://192.168.77.5:1025/"_s, false},
        {u"http://192.168.77.5:1026/"_s, false},
        {u"http://192.168.77.5/"_s, false},
        {u"http://192.168.77.9:1025/"_s, false},
        {u"http://192.168.77.5:1025/#part"_s, false},
        {u"http://user@192.168.77.5:1025/"_s, false},
        {u"http://user:pw@192.168.77.5:1025/"_s, false},
        {u"https://"_s + stagetimerSite + u"/r/ROOM"_s, true},
        {u"https://"_s + stagetimerSite + u":443/r/ROOM"_s, true},
        {u"https://"_s + stagetimerSite + u":8443/r/ROOM"_s, false},
        {u"http://"_s + stagetimerSite + u"/r/ROOM"_s, false},
        {u"https://app."_s + stagetimerSite + u"/r/ROOM"_s, false},
        {u"https://"_s + stagetimerSite + u"/r/ROOM#x"_s, false},
    };
    const auto source = proPresenter(u"192.168.77.5"_s);
    startWith({source});
    const URL previous = *URL::fromText(u"http://192.168.77.5:1025/previous"_s);
    for (const auto &c : cases) {
        // Set anew before each case: a refused link must leave this one standing, and an empty
        // result would mean that it had cleared the old one.
        current(source)->reportBrowserURL(previous);
        current(source)->reportBrowserURL(*URL::fromText(c.url));
        EXPECT_EQ(
            store->browserURLs().value(source.id).absoluteString(), c.accepted ? c.url : previous.absoluteString())
            << c.url.toStdString();
    }

    // A failure forgets the link.
    current(source)->fail(SharedTimerError(SharedTimerError::connection));
    EXPECT_FALSE(store->browserURLs().contains(source.id));
}

TEST_F(TimerStoreReadings, ComputerNamesAreTakenFromProPresenterSourcesOnly)
{
    const auto proPresenterSource = proPresenter(u"192.168.77.5"_s);
    const auto feed = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.6"_s);
    startWith({proPresenterSource, feed});
    EXPECT_TRUE(current(proPresenterSource)->onComputerName);
    // For the feed the callback is not even set, so there is no name to filter out later.
    EXPECT_FALSE(current(feed)->onComputerName);
    current(proPresenterSource)->reportComputerName(u"Booth"_s);
    EXPECT_EQ(store->computerNames().value(proPresenterSource.id), u"Booth"_s);
}

// Works on one Planning Center source. `source` is the selection as first saved, which a test may
// edit before `startWith`; `stored` reads what the store holds now and needs that source to be
// loaded.
class TimerStorePlanningCenterPlans : public TimerStoreFixture {
protected:
    SharedTimerSource source
        = makeSource(SharedTimerProvider::planningCenter, QString::fromUtf8(build::planningCenterAPIBase));

    PlanningCenterSelection stored() const { return *store->saved().sources.first().planningCenter; }
    void report(const PlanningCenterSelection &selection) { current(source)->reportSelection(selection); }
};

TEST_F(TimerStorePlanningCenterPlans, AFollowedPlanUpdatesOnlyPlanAndPlanTimeOfTheSavedSelection)
{
    source.planningCenter->serviceTypeName = u"Sunday"_s;
    startWith({source});
    PlanningCenterSelection next = *source.planningCenter;
    next.planID = u"plan2"_s;
    next.planTimeID = u"time2"_s;
    // The report carries a different service type name too, which must not be copied along with
    // the plan.
    next.serviceTypeName = u"Other"_s;
    report(next);
    EXPECT_EQ(stored().planID, u"plan2"_s);
    EXPECT_EQ(stored().planTimeID, u"time2"_s);
    EXPECT_EQ(stored().serviceTypeName, u"Sunday"_s);
    EXPECT_EQ(storedLibrary().sources.first().planningCenter->planID, u"plan2"_s);
    // The connection goes on with the plan it reported.
    EXPECT_EQ(connections.madeCount(source.id), 1);
}

TEST_F(TimerStorePlanningCenterPlans, ReportsThatDoNotFitTheSavedSelectionChangeNothing)
{
    // Moving to plan2 alone is accepted, as the test above shows, so it is the change that gets
    // each report refused: another organization or service type, another mode, or a plan ID with a
    // space in it.
    const std::function<void(PlanningCenterSelection &)> changes[] = {
        [](auto &s) { s.organizationID = u"org2"_s; },
        [](auto &s) { s.serviceTypeID = u"st2"_s; },
        [](auto &s) { s.countdownMode = PlanningCenterCountdownMode::fullLength; },
        [](auto &s) {
            s.serviceTimeMode = PlanningCenterServiceTimeMode::fixed;
            s.planMode = PlanningCenterPlanMode::fixed;
        },
        [](auto &s) { s.planMode = PlanningCenterPlanMode::fixed; },
        [](auto &s) { s.planID = u"bad id"_s; },
    };
    startWith({source});
    for (const auto &change : changes) {
        PlanningCenterSelection next = *source.planningCenter;
        next.planID = u"plan2"_s;
        // Applied after plan2 is set, so that the last change can replace the plan ID.
        change(next);
        report(next);
        EXPECT_EQ(stored().planID, u"plan1"_s);
    }
}

TEST_F(TimerStorePlanningCenterPlans, ASavedSelectionInFixedPlanModeIsNeverMoved)
{
    source.planningCenter = planningCenterSelection(PlanningCenterPlanMode::fixed);
    startWith({source});
    PlanningCenterSelection next = planningCenterSelection(PlanningCenterPlanMode::automatic);
    next.planID = u"plan2"_s;
    // The saved selection decides: its fixed mode stops the move although the report itself is in
    // automatic mode.
    report(next);
    EXPECT_EQ(stored().planID, u"plan1"_s);
}

} // namespace
} // namespace veltrane::testing
