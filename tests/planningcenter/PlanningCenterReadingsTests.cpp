/*
 * Polls a client against scripted answers and a hand-moved clock, then checks which requests went
 * out, which readings came back and which selection the client holds as resolved. A table-driven
 * case calls start() for a fresh client and request log, registers answers, and polls through the
 * fixture's poll(). An answer that should replace a default has to be registered before routes(),
 * because the expectations rely on the first one registered for a path being served first.
 * Readings come as a pair, the service at index 0 and the LIVE item at index 1, so one can lose
 * its countdown while the other keeps counting.
 */
#include "tests/planningcenter/PlanningCenterPollFixture.h"

#include "platform/Cancellation.h"
#include "tests/support/PinnedLocale.h"
#include "tests/support/PlanningCenterErrorOf.h"

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

namespace pcjson = testing::pcjson;
namespace scenario = testing::pcscenario;
using testing::planningCenterErrorOf;
using testing::runCoroutine;
using Mode = PlanningCenterCountdownMode;
using PlanMode = PlanningCenterPlanMode;

// Runs during static initialization, before the tests, so that dates and times in reading texts do
// not depend on the machine's settings.
const bool pinned = testing::pinLocaleAndTimeZone();

class PlanningCenterReadings : public testing::PlanningCenterPollFixture {
public:
    // Item 2 of service time 301 went live at 9:05; LIVE's clock reads 9:06.
    PlanningCenterReadings() { clock.setWallDate(scenario::at(360)); }

    // Registers the answers of a poll without failures. By default item 2 is running since second
    // 300, which is 9:05, one minute before the fixture's clock.
    void routes(const QByteArray &live = scenario::live(scenario::running(u"2"_s, 300), std::nullopt))
    {
        plan(scenario::planID, scenario::planTimes(), body(live));
        items(body(scenario::items()));
    }

    void items(Answer answer) { transport->route("GET", scenario::planPath + u"/items"_s, std::move(answer)); }

    // Runs the whole poll to its end with an empty cancellation token. Tests that must act while a
    // poll is under way call fetchReadings themselves.
    QList<SharedTimerReading> poll(Mode mode, PlanMode planMode = PlanMode::fixed)
    {
        return runCoroutine(client->fetchReadings(source(mode, planMode), {}));
    }

    static SharedTimerSource source(Mode mode, PlanMode planMode = PlanMode::fixed)
    {
        return scenario::source(scenario::selection(mode, planMode));
    }
};

// Checks both the set of requests and their order. In full length mode the items are fetched only
// when LIVE has a next item but no current one, since a running item's length is enough there. The
// end modes need the items, which a fixed plan loads before LIVE and an automatic plan after it.
TEST_F(PlanningCenterReadings, RequestsOnlyWhatTheModeNeeds)
{
    const QByteArray nextOnly = scenario::live(std::nullopt, scenario::liveItemTime(u"2"_s));
    // This document has no current item relation at all, unlike nextOnly, where LIVE reports that
    // nothing is current. An unreported item must not be taken for an absent one, so no items are
    // requested.
    const QByteArray noCurrentRelation = pcjson::document(pcjson::resource(u"Live"_s, scenario::planID, {},
        QJsonObject {{u"next_item_time"_s, pcjson::relation(u"ItemTime"_s, u"it2-301"_s)}}));
    const struct {
        const char *name;
        Mode mode;
        PlanMode planMode;
        QByteArray live;
        std::vector<QString> requests;
        std::optional<QString> bound = scenario::organizationID;
    } cases[] = {
        {"fixed, full length", Mode::fullLength, PlanMode::fixed, {}, {u"70001/plan_times"_s, u"70001/live"_s}},
        {"fixed, full length, only a next item", Mode::fullLength, PlanMode::fixed, nextOnly,
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/items"_s}},
        {"fixed, full length, current item not reported", Mode::fullLength, PlanMode::fixed, noCurrentRelation,
            {u"70001/plan_times"_s, u"70001/live"_s}},
        {"fixed, end item on time", Mode::endItemOnTime, PlanMode::fixed, {},
            {u"70001/plan_times"_s, u"70001/items"_s, u"70001/live"_s}},
        {"fixed, end service on time", Mode::endServiceOnTime, PlanMode::fixed, {},
            {u"70001/plan_times"_s, u"70001/items"_s, u"70001/live"_s}},
        {"automatic, end item on time", Mode::endItemOnTime, PlanMode::automatic, {},
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/items"_s}},
        {"automatic, full length", Mode::fullLength, PlanMode::automatic, {}, {u"70001/plan_times"_s, u"70001/live"_s}},
        {"organization not bound yet", Mode::endItemOnTime, PlanMode::fixed, {},
            {u"/services/v2"_s, u"70001/plan_times"_s, u"70001/items"_s, u"70001/live"_s}, std::nullopt},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        start(test.bound);
        // An empty document in the table stands for the default one with item 2 running.
        routes(test.live.isEmpty() ? scenario::live(scenario::running(u"2"_s, 300), std::nullopt) : test.live);
        transport->route(
            "GET", u"/services/v2"_s, testing::FakePlanningCenterTransport::fixture(u"organization.json"_s));
        const QList<SharedTimerReading> readings = poll(test.mode, test.planMode);
        EXPECT_EQ(readings.size(), 2);
        EXPECT_EQ(requested(), test.requests);
        // The automatic cases also resolve to the plan they started from.
        EXPECT_EQ(client->resolvedSelection(), source(test.mode, test.planMode).planningCenter);
    }

    // The next poll of an end mode takes the items from the cache.
    start(scenario::organizationID);
    routes();
    poll(Mode::endItemOnTime);
    // Ten seconds later the item list is still reused while LIVE is asked again, hence one items
    // request and two LIVE requests.
    clock.advance(Duration(10));
    poll(Mode::endItemOnTime);
    EXPECT_EQ(transport->count("GET", scenario::planPath + u"/items"_s), 1);
    EXPECT_EQ(transport->count("GET", scenario::planPath + u"/live"_s), 2);
}

TEST_F(PlanningCenterReadings, AnotherOrganizationFailsBeforeAnyPlanIsRead)
{
    start(u"100002"_s);
    routes();
    // The client is bound to an organization other than the selection's, which it can tell without
    // asking the server. Both plan modes must fail with no request sent and nothing resolved.
    for (const PlanMode planMode : {PlanMode::fixed, PlanMode::automatic}) {
        EXPECT_EQ(
            planningCenterErrorOf([&] { poll(Mode::endItemOnTime, planMode); }), PlanningCenterError::accountChanged);
    }
    EXPECT_TRUE(transport->requests().empty());
    EXPECT_FALSE(client->resolvedSelection());

    SharedTimerSource invalid = source(Mode::endItemOnTime);
    // A full stop is not allowed in an identifier. The client is still bound to the other
    // organization, so getting the response error here shows that the selection's validity is
    // checked before its account.
    invalid.planningCenter->planID = u"70.001"_s;
    EXPECT_EQ(planningCenterErrorOf([&] { runCoroutine(client->fetchReadings(invalid, {})); }),
        PlanningCenterError::response);
}

TEST_F(PlanningCenterReadings, FailuresOfItemsAndLIVEBecomeTexts)
{
    const QString itemPrefix = u"Planned item timing could not be loaded. "_s;
    const QString livePrefix = u"LIVE timing is unavailable. "_s;
    // Each script breaks one answer, and the failure must end up as the LIVE item's details
    // instead of ending the poll. An unreadable body asks to reconnect, while a status such as 403
    // or 500 brings the description of its own error.
    const struct {
        const char *name;
        Mode mode;
        std::function<void(PlanningCenterReadings &)> script;
        QString details;
    } cases[] = {
        {"items not a document", Mode::endItemOnTime, [](PlanningCenterReadings &f) { f.items(body("<html>")); },
            itemPrefix + u"Reconnect to try again."_s},
        {"items denied", Mode::endItemOnTime, [](PlanningCenterReadings &f) { f.items(body("{}", 403)); },
            itemPrefix + PlanningCenterError(PlanningCenterError::denied).errorDescription()},
        {"next item's items failed", Mode::fullLength,
            [](PlanningCenterReadings &f) {
                f.plan(scenario::planID, scenario::planTimes(),
                    body(scenario::live(std::nullopt, scenario::liveItemTime(u"3"_s))));
                f.items(body("{}", 500));
            },
            u"The next LIVE item's planned start could not be loaded."_s},
        {"LIVE failed", Mode::fullLength,
            [](PlanningCenterReadings &f) { f.plan(scenario::planID, scenario::planTimes(), body("{}", 500)); },
            livePrefix + PlanningCenterError(PlanningCenterError::network).errorDescription()},
        {"LIVE not a document", Mode::fullLength,
            [](PlanningCenterReadings &f) { f.plan(scenario::planID, scenario::planTimes(), body("[]")); },
            livePrefix + u"Reconnect to try again."_s},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        start(scenario::organizationID);
        // The script goes first so that its broken answer is served ahead of the working one that
        // routes() adds for the same path.
        test.script(*this);
        routes();
        const QList<SharedTimerReading> readings = poll(test.mode);
        ASSERT_EQ(readings.size(), 2);
        EXPECT_EQ(readings[1].details, test.details);
        EXPECT_EQ(readings[1].seconds, std::nullopt);
        // The service ends at second 3600 and the clock reads 360, which leaves 3240. Only the
        // plan times are needed for that.
        EXPECT_EQ(readings[0].seconds, 3240) << "the service still counts";
        EXPECT_EQ(client->resolvedSelection(), source(test.mode).planningCenter);
    }
}

TEST_F(PlanningCenterReadings, ASignedOutAccountOrAnotherOneEndsThePollWhereItMust)
{
    const auto thrown = [](PlanningCenterError::Case error) {
        return Answer {.error = std::make_exception_ptr(PlanningCenterError(error))};
    };
    // A signed-out account ends the poll whichever request notices it. A changed account seen by
    // LIVE ends it only in automatic plan mode; with a fixed plan the poll goes on and the error
    // becomes the LIVE text.
    const struct {
        const char *name;
        Mode mode;
        PlanMode planMode;
        QString failing; // the request that fails
        PlanningCenterError::Case error;
        std::optional<PlanningCenterError::Case> pollError; // none: readings with the LIVE text
    } cases[] = {
        {"fixed, LIVE of another account", Mode::fullLength, PlanMode::fixed, u"/live"_s,
            PlanningCenterError::accountChanged, std::nullopt},
        {"automatic, LIVE of another account", Mode::fullLength, PlanMode::automatic, u"/live"_s,
            PlanningCenterError::accountChanged, PlanningCenterError::accountChanged},
        {"fixed, LIVE signed out", Mode::fullLength, PlanMode::fixed, u"/live"_s, PlanningCenterError::signedOut,
            PlanningCenterError::signedOut},
        {"items signed out", Mode::endItemOnTime, PlanMode::fixed, u"/items"_s, PlanningCenterError::signedOut,
            PlanningCenterError::signedOut},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        start(scenario::organizationID);
        transport->route("GET", scenario::planPath + test.failing, thrown(test.error));
        routes();
        QList<SharedTimerReading> readings;
        EXPECT_EQ(planningCenterErrorOf([&] { readings = poll(test.mode, test.planMode); }), test.pollError);
        // A poll that threw assigned no readings, so there is nothing further to compare, and the
        // new client must not have resolved a selection.
        if (test.pollError) {
            EXPECT_FALSE(client->resolvedSelection());
            continue;
        }
        ASSERT_EQ(readings.size(), 2);
        EXPECT_EQ(readings[1].details,
            u"LIVE timing is unavailable. "_s + PlanningCenterError(test.error).errorDescription());
    }
}

TEST_F(PlanningCenterReadings, WithoutLIVETheCountdownsRunOnThePlanTimesClock)
{
    // The server's clock says 600 while the local one says 360. LIVE fails after 2 s, so the
    // countdown has to run on from the plan times' server date: 600 + 2 = 602. The sample date
    // stays on the local clock, 360 + 2 = 362.
    transport->route("GET", scenario::planPath + u"/plan_times"_s,
        Answer {.body = pcjson::document(scenario::planTimes()), .serverDate = scenario::at(600)});
    transport->route("GET", scenario::planPath + u"/live"_s, Answer {.status = 500, .delay = Duration(2)});
    auto task = client->fetchReadings(source(Mode::fullLength), {});
    // The LIVE answer is due only once the clock has moved by its delay, so the clock is advanced
    // between starting the poll and awaiting it.
    clock.advance(Duration(2));
    const QList<SharedTimerReading> readings = runCoroutine(std::move(task));
    ASSERT_EQ(readings.size(), 2);
    EXPECT_EQ(readings[0].seconds, 3600 - 602);
    EXPECT_EQ(readings[0].sampledAt, scenario::at(362));
}

TEST_F(PlanningCenterReadings, TheNoticeGoesInFrontOfEveryReadingsDetails)
{
    // Second 30,000 is 17:20, long after the plan's last service, so automatic plan mode is
    // waiting for the next plan.
    clock.setWallDate(scenario::at(30'000));
    routes(scenario::live(std::nullopt, std::nullopt));
    const QList<SharedTimerReading> readings = poll(Mode::endItemOnTime, PlanMode::automatic);
    ASSERT_EQ(readings.size(), 2);
    const QString notice = u"Waiting for the next plan in this service. Checking automatically."_s;
    EXPECT_EQ(readings[0].details, notice + u" Waiting for the current service in LIVE."_s);
    EXPECT_EQ(readings[1].details, notice + u" No current LIVE item is reported."_s);

    QList<SharedTimerReading> made(3);
    made[1].details = u"Details."_s;
    // The notice has 66 characters, so with the blank and 500 more the text would reach 567. It is
    // cut to 512, which keeps the notice whole and 445 of the old characters. Empty details get no
    // trailing blank.
    made[2].details = QString(500, u'd');
    PlanningCenterClient::prependNotice(made, notice);
    EXPECT_EQ(made[0].details, notice);
    EXPECT_EQ(made[1].details, notice + u" Details."_s);
    EXPECT_EQ(made[2].details, (notice + u' ' + QString(500, u'd')).left(512));
}

TEST_F(PlanningCenterReadings, ACancelledPollChangesNothing)
{
    routes();
    const QList<SharedTimerReading> first = poll(Mode::endItemOnTime);
    ASSERT_EQ(first.size(), 2);
    const std::optional<PlanningCenterSelection> resolved = client->resolvedSelection();

    // Holding LIVE stops the second poll halfway, after it has started but before it can finish.
    // Its selection differs from the first in the countdown mode, so a resolved selection
    // overwritten too early would show up in the last comparison.
    transport->holdNext("GET", scenario::planPath + u"/live"_s);
    CancellationSource cancel;
    SharedTimerSource other = source(Mode::endServiceOnTime);
    auto task = client->fetchReadings(other, cancel.token());
    testing::drainEvents();
    ASSERT_EQ(transport->heldCount(), 1);
    cancel.cancel();
    // The held answer is let go after the cancellation, so the poll must end as cancelled even
    // though its answer did arrive.
    transport->release();
    EXPECT_THROW(runCoroutine(std::move(task)), Cancelled);
    EXPECT_EQ(client->resolvedSelection(), resolved);
}

} // namespace
} // namespace veltrane
