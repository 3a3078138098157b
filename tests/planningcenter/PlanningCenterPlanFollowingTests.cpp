/*
 * Checks when an automatic plan counts as over and how the client then walks to the plans after
 * it. The first test calls isPlanFinished on built documents. The others script answers on the
 * fake transport, run followPlan and compare the requests made, the frame returned and the cursor
 * the client keeps. For a plan with service times the walk asks for plan times, then LIVE, and for
 * the next plan if this one is over. A later call starts at the cursor's plan while the source and
 * its selection still match.
 */
#include "tests/planningcenter/PlanningCenterPollFixture.h"

#include "planningcenter/PlanningCenterFollowFrame.h"
#include "platform/Cancellation.h"
#include "tests/support/PlanningCenterErrorOf.h"

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

namespace pcjson = testing::pcjson;
namespace scenario = testing::pcscenario;
using testing::planningCenterErrorOf;
using testing::runCoroutine;

// Every plan below ends by 15:00; LIVE's clock reads 17:20.
constexpr double afterAllServices = 30'000;

// Parses what pcjson::document builds: the case table keeps LIVE answers as raw bytes, while
// isPlanFinished takes parsed documents.
PlanningCenterDocument document(const QByteArray &body)
{
    return PlanningCenterDocument::fromJSON(body);
}

// A plan is over in automatic mode when its services have ended and LIVE has no next item and no
// current item that could still matter. A current item is ignored if it has ended, is reported as
// not excluded, and belongs to a service time of this plan. A LIVE document that leaves one of
// these points open gives false, which keeps the walk on the plan.
TEST(PlanningCenterPlanFinishedTest, OverOnlyWhenEveryServiceEndedAndLIVEHasNothingLeft)
{
    const QJsonObject ended = scenario::running(u"4"_s, 10'000, 10'500, u"302"_s);
    // QJsonObject hands out the nested attributes as a copy, so the changed object has to be
    // written back. The helper inserts or replaces keys but cannot remove one.
    const auto withAttributes = [&ended](const QJsonObject &changes) {
        QJsonObject itemTime = ended;
        QJsonObject attributes = itemTime[u"attributes"_s].toObject();
        for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
            attributes.insert(it.key(), it.value());
        itemTime[u"attributes"_s] = attributes;
        return itemTime;
    };
    // Drops the exclude key altogether, which differs from setting it to false: an item that does
    // not report its exclusion must not count as finished.
    QJsonObject withoutExclusion = ended;
    QJsonObject attributes = withoutExclusion[u"attributes"_s].toObject();
    attributes.remove(u"exclude"_s);
    withoutExclusion[u"attributes"_s] = attributes;
    // Both relations are present and null, so LIVE has nothing left here. What keeps the cases
    // built on it unfinished is the announced further page or the second copy of the resource.
    const QJsonObject live = pcjson::resource(u"Live"_s, scenario::planID, {},
        QJsonObject {{u"current_item_time"_s, pcjson::nullRelation()}, {u"next_item_time"_s, pcjson::nullRelation()}});
    // This service started at 0, long before 30,000, but has no end, so elapsed time alone must
    // not finish the plan.
    const QJsonArray openEnded {pcjson::planTime(u"301"_s, u"service"_s, scenario::text(0))};

    const struct {
        const char *name;
        QByteArray live;
        bool finished;
        // Seconds on the scenario's scale. The last service ends at 10,800: a reading of 10,799
        // leaves the plan unfinished and 10,800 finishes it, so the end itself already counts as
        // over.
        double now = afterAllServices;
        QJsonArray planTimes = scenario::planTimes();
        PlanningCenterPlanMode planMode = PlanningCenterPlanMode::automatic;
    } cases[] = {
        {"no resource", pcjson::document(QJsonArray()), true},
        {"no current and no next item", scenario::live(std::nullopt, std::nullopt), true},
        {"a service has not ended", scenario::live(std::nullopt, std::nullopt), false, 10'799},
        {"a service ended just now", scenario::live(std::nullopt, std::nullopt), true, 10'800},
        {"a service without an end", pcjson::document(QJsonArray()), false, afterAllServices, openEnded},
        {"fixed plan mode", pcjson::document(QJsonArray()), false, afterAllServices, scenario::planTimes(),
            PlanningCenterPlanMode::fixed},
        {"a next item", scenario::live(std::nullopt, scenario::liveItemTime(u"1"_s)), false},
        {"next item relation missing",
            pcjson::document(pcjson::resource(
                u"Live"_s, scenario::planID, {}, QJsonObject {{u"current_item_time"_s, pcjson::nullRelation()}})),
            false},
        {"more pages", pcjson::document(live, {}, u"next"_s), false},
        {"two resources", pcjson::document(QJsonArray {live, live}), false},
        {"not a Live resource", pcjson::document(pcjson::resource(u"Plan"_s, scenario::planID)), false},
        {"a current item that ended", scenario::live(ended, std::nullopt), true},
        {"ended with fractional seconds",
            scenario::live(withAttributes({{u"live_start_at"_s, scenario::text(10'000.5)},
                               {u"live_end_at"_s, scenario::text(10'500.25)}}),
                std::nullopt),
            true},
        {"a current item still live",
            scenario::live(scenario::running(u"4"_s, 10'000, std::nullopt, u"302"_s), std::nullopt), false},
        {"ended after LIVE's clock", scenario::live(ended, std::nullopt), false, 10'499},
        {"excluded", scenario::live(withAttributes({{u"exclude"_s, true}}), std::nullopt), false},
        {"exclusion not reported", scenario::live(withoutExclusion, std::nullopt), false},
        {"of another plan",
            scenario::live(
                scenario::liveItemTime(u"4"_s, u"302"_s,
                    {{u"live_start_at"_s, scenario::text(10'000)}, {u"live_end_at"_s, scenario::text(10'500)}},
                    u"70009"_s),
                std::nullopt),
            false},
        {"of a plan time that is no service",
            scenario::live(scenario::running(u"4"_s, 10'000, 10'500, u"303"_s), std::nullopt), false},
        {"its item time not included",
            pcjson::document(pcjson::resource(u"Live"_s, scenario::planID, {},
                QJsonObject {{u"current_item_time"_s, pcjson::relation(u"ItemTime"_s, u"it4-302"_s)},
                    {u"next_item_time"_s, pcjson::nullRelation()}})),
            false},
        {"its item time included twice",
            pcjson::document(pcjson::resource(u"Live"_s, scenario::planID, {},
                                 QJsonObject {{u"current_item_time"_s, pcjson::relation(u"ItemTime"_s, u"it4-302"_s)},
                                     {u"next_item_time"_s, pcjson::nullRelation()}}),
                QJsonArray {ended, ended}),
            false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Built anew for each case, so the fixed plan mode of one case does not carry over to the
        // next.
        PlanningCenterSelection selection = scenario::selection();
        selection.planMode = test.planMode;
        EXPECT_EQ(isPlanFinished(selection, document(pcjson::document(test.planTimes)), document(test.live),
                      scenario::at(test.now)),
            test.finished);
    }
}

// The case tables call plan(), planAlone() and nextPlan() through a PlanFollowing reference from
// inside TEST_F subclasses. That compiles because these members are public; protected ones would
// be refused through such a reference.
class PlanFollowing : public testing::PlanningCenterPollFixture {
public:
    // The base constructor has already built the client on this clock. At 30,000 the services
    // ending at 10,800 are past, so plan 70001 with an idle LIVE is over without the clock being
    // advanced.
    PlanFollowing() { clock.setWallDate(scenario::at(afterAllServices)); }

    // The plan mode has to be automatic, because a fixed plan never counts as finished and would
    // not be left. Tests call this repeatedly and compare ids, so the source has to come back with
    // the same id each time.
    static SharedTimerSource automaticSource()
    {
        return scenario::source(scenario::selection(PlanningCenterCountdownMode::endItemOnTime,
            PlanningCenterPlanMode::automatic, PlanningCenterServiceTimeMode::automatic));
    }

    // Plans whose services start `hours` after plan 70001's, so all of them have ended.
    static QJsonArray endedPlan(double hours) { return scenario::planTimes(hours * 3600); }
    // Seven days shift the last end from 10,800 to 615,600, well after 30,000, so a walk that
    // reaches such a plan stops there.
    static QJsonArray upcomingPlan() { return scenario::planTimes(7 * 86'400); }
    // Neither time is a service. The walk passes over such a plan after reading its plan times and
    // does not ask for its LIVE.
    static QJsonArray withoutServiceTimes()
    {
        return QJsonArray {pcjson::planTime(u"401"_s, u"rehearsal"_s, scenario::text(86'400)),
            pcjson::planTime(u"402"_s, u"other"_s, scenario::text(86'400))};
    }
};

TEST_F(PlanFollowing, WalksToTheNextPlansOnceTheFollowedOneIsOver)
{
    const QString running = u"running"_s;
    // One row is one call of followPlan on a new client.
    const struct {
        const char *name;
        // Scripts the routes. It has to run after start(), which replaces the transport and the
        // routes with it.
        std::function<void(PlanFollowing &)> chain;
        // The exact requests in order; an additional or missing one fails the case, even where the
        // followed plan is right.
        std::vector<QString> requests;
        std::optional<QString> followed; // none: the step fails with ::response
        // Left empty when the walk settles without anything to report, including when it reaches
        // another plan.
        std::optional<QString> notice = std::nullopt;
    } cases[] = {
        {"still running: no walk",
            [](PlanFollowing &f) {
                // The services are over, but the item started at 29,000 and has no end. That keeps
                // the plan unfinished, so the scripted next plan is not asked for.
                f.plan(u"70001"_s, scenario::planTimes(),
                    body(scenario::live(scenario::running(u"3"_s, 29'000, std::nullopt, u"302"_s), std::nullopt)),
                    u"70002"_s);
            },
            {u"70001/plan_times"_s, u"70001/live"_s}, u"70001"_s},
        {"over, no next plan", [](PlanFollowing &f) { f.plan(u"70001"_s, scenario::planTimes(), idle()); },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s}, u"70001"_s,
            u"Waiting for the next plan in this service. Checking automatically."_s},
        {"one hop",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                // 70002 names a next plan too, but it is not over, so that route stays unused.
                f.plan(u"70002"_s, upcomingPlan(), idle(), u"70003"_s);
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s, u"70002/live"_s},
            u"70002"_s},
        {"two hops",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                // Shifted by one hour, the last end is 14,400, still before 30,000, so the walk
                // goes on to 70003.
                f.plan(u"70002"_s, endedPlan(1), idle(), u"70003"_s);
                f.plan(u"70003"_s, upcomingPlan(), idle());
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s, u"70002/live"_s,
                u"70002/next_plan"_s, u"70003/plan_times"_s, u"70003/live"_s},
            u"70003"_s},
        {"four hops at most",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                f.plan(u"70002"_s, endedPlan(1), idle(), u"70003"_s);
                f.plan(u"70003"_s, endedPlan(2), idle(), u"70004"_s);
                f.plan(u"70004"_s, endedPlan(3), idle(), u"70005"_s);
                // Moved by four hours, the services end at 25,200, so this plan is over as well
                // and has a next one. The walk has used its four hops (70001 to 70005), so it
                // stays here, asks for no next plan and gives no notice.
                f.plan(u"70005"_s, endedPlan(4), idle(), u"70006"_s);
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s, u"70002/live"_s,
                u"70002/next_plan"_s, u"70003/plan_times"_s, u"70003/live"_s, u"70003/next_plan"_s,
                u"70004/plan_times"_s, u"70004/live"_s, u"70004/next_plan"_s, u"70005/plan_times"_s, u"70005/live"_s},
            u"70005"_s},
        {"plans without service times are skipped",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                // Skipped plans cost requests for plan times and next plan but none for LIVE, as
                // the expected list shows for 70002 and 70003.
                f.plan(u"70002"_s, withoutServiceTimes(), idle(), u"70003"_s);
                f.plan(u"70003"_s, withoutServiceTimes(), idle(), u"70004"_s);
                f.plan(u"70004"_s, upcomingPlan(), idle());
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s, u"70002/next_plan"_s,
                u"70003/plan_times"_s, u"70003/next_plan"_s, u"70004/plan_times"_s, u"70004/live"_s},
            u"70004"_s},
        {"four plans without service times",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                f.plan(u"70002"_s, withoutServiceTimes(), idle(), u"70003"_s);
                f.plan(u"70003"_s, withoutServiceTimes(), idle(), u"70004"_s);
                f.plan(u"70004"_s, withoutServiceTimes(), idle(), u"70005"_s);
                // Skipped plans use up hops as well: the fourth one ends the walk before 70006 is
                // looked for. The frame falls back to 70001, the last plan that had service times,
                // and not to the last plan visited.
                f.plan(u"70005"_s, withoutServiceTimes(), idle(), u"70006"_s);
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s, u"70002/next_plan"_s,
                u"70003/plan_times"_s, u"70003/next_plan"_s, u"70004/plan_times"_s, u"70004/next_plan"_s,
                u"70005/plan_times"_s},
            u"70001"_s, u"Waiting for the next plan with service times. Checking automatically."_s},
        {"a skipped plan's notice goes when the walk waits after it",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                // With no plan after 70002, the reason to wait changes from missing service times
                // to a missing plan, so the notice has to be the one for the latter.
                f.plan(u"70002"_s, withoutServiceTimes(), idle());
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s, u"70002/next_plan"_s},
            u"70001"_s, u"Waiting for the next plan in this service. Checking automatically."_s},
        {"LIVE of the followed plan unreadable: no walk",
            [](PlanFollowing &f) { f.plan(u"70001"_s, scenario::planTimes(), body("{}", 500), u"70002"_s); },
            {u"70001/plan_times"_s, u"70001/live"_s}, u"70001"_s},
        {"next plan request fails",
            [](PlanFollowing &f) {
                // planAlone leaves the next plan unscripted so that the 500 can be its answer. A
                // failed request here turns into a notice and does not fail the step.
                f.planAlone(u"70001"_s, scenario::planTimes(), idle());
                f.nextPlan(u"70001"_s, body("{}", 500));
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s}, u"70001"_s,
            u"Could not check the next plan. Keeping the current plan; retrying automatically."_s},
        {"next plan's LIVE unreadable",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                // The plan times of 70002 are good, yet the walk does not move to a plan until its
                // LIVE has been read, so 70001 is kept.
                f.plan(u"70002"_s, upcomingPlan(), body("{}", 503));
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s, u"70002/live"_s},
            u"70001"_s,
            u"The next plan's LIVE status is unavailable. Keeping the current plan; retrying automatically."_s},
        {"a plan met twice",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                // The chain leads back to 70001. The loop is noticed from the next-plan answer,
                // before the plan times of 70001 are requested a second time, and fails the step
                // instead of using up the remaining hops.
                f.plan(u"70002"_s, endedPlan(1), idle(), u"70001"_s);
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s, u"70002/live"_s,
                u"70002/next_plan"_s},
            std::nullopt},
        {"a next plan starting at the same moment",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                // A shift of zero hours gives both plans the same start. That is refused as a next
                // plan once the plan times are read, so LIVE is not requested.
                f.plan(u"70002"_s, endedPlan(0), idle());
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s}, std::nullopt},
        {"a next plan with another time type",
            [](PlanFollowing &f) {
                f.plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
                QJsonArray planTimes = upcomingPlan();
                // Rehearsal and other times are accepted elsewhere in these tests, but a single
                // time of type setup makes the step fail, although the plan's service times are
                // there as well.
                planTimes.append(pcjson::planTime(u"404"_s, u"setup"_s, scenario::text(0)));
                f.plan(u"70002"_s, planTimes, idle());
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s, u"70002/plan_times"_s}, std::nullopt},
        {"a next plan of another service type",
            [](PlanFollowing &f) {
                f.planAlone(u"70001"_s, scenario::planTimes(), idle());
                // The routes belong to service type 200001 and this plan names 200002, so the
                // next-plan answer itself is refused and 70002 is not read.
                f.nextPlan(u"70001"_s,
                    body(pcjson::document(pcjson::resource(u"Plan"_s, u"70002"_s, {},
                        QJsonObject {{u"service_type"_s, pcjson::relation(u"ServiceType"_s, u"200002"_s)}}))));
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s}, std::nullopt},
        {"two next plans",
            [](PlanFollowing &f) {
                f.planAlone(u"70001"_s, scenario::planTimes(), idle());
                // A next-plan answer may hold no plan or one. Given two, the client fails the step
                // and does not pick one.
                f.nextPlan(u"70001"_s,
                    body(pcjson::document(QJsonArray {
                        pcjson::resource(u"Plan"_s, u"70002"_s), pcjson::resource(u"Plan"_s, u"70003"_s)})));
            },
            {u"70001/plan_times"_s, u"70001/live"_s, u"70001/next_plan"_s}, std::nullopt},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // A new client has no cursor and the new transport no recorded requests, so each case
        // starts its walk at 70001.
        start(scenario::organizationID);
        test.chain(*this);
        std::optional<PlanningCenterFollowFrame> frame;
        const auto error = planningCenterErrorOf([&] { frame = runCoroutine(client->followPlan(automaticSource())); });
        // Compared before the branch, so failing cases also prove at which request the walk
        // stopped.
        EXPECT_EQ(requested(), test.requests);
        if (!test.followed) {
            EXPECT_EQ(error, PlanningCenterError::response);
            EXPECT_FALSE(client->planFollowCursor());
            continue;
        }
        // Stops here on an unexpected error, because the frame would be empty and is dereferenced
        // below.
        ASSERT_FALSE(error);
        EXPECT_EQ(frame->source.planningCenter->planID, *test.followed);
        EXPECT_EQ(frame->notice, test.notice);
        // Following changes the plan inside the source but not its id.
        EXPECT_EQ(frame->source.id, automaticSource().id);
        ASSERT_TRUE(client->planFollowCursor());
        EXPECT_EQ(client->planFollowCursor()->source.planningCenter->planID, *test.followed);
        // The fingerprint is taken from the selection passed in, not from the plan reached. That
        // lets a later call with the same input match the cursor although the cursor's own source
        // has moved on.
        EXPECT_EQ(
            client->planFollowCursor()->inputFingerprint, selectionFingerprint(*automaticSource().planningCenter));
    }
}

TEST_F(PlanFollowing, AFollowedPlanWhoseLIVEFailsRunsOnTheSubstituteSample)
{
    plan(u"70001"_s, scenario::planTimes(), body("{}", 500), u"70002"_s);
    transport->clearRoutes();
    // Reading of the local clock. sampledAt is checked against it, while sourceNow is on the scale
    // of the server's Date.
    const Date sent = clock.now();
    transport->route("GET", plansPath + u"70001/plan_times"_s,
        Answer {
            .body = pcjson::document(scenario::planTimes()), .serverDate = scenario::at(100), .delay = Duration(1)});
    // LIVE fails and carries no Date here, so the time of the substitute sample has to come from
    // the plan times answer.
    transport->route("GET", plansPath + u"70001/live"_s, Answer {.status = 500, .delay = Duration(3)});
    auto task = client->followPlan(automaticSource());
    // One second for the plan times and three for LIVE, which is requested after them: the failure
    // arrives at second 4.
    for (int second = 0; second < 4; ++second)
        clock.advance(Duration(1));
    const PlanningCenterFollowFrame frame = runCoroutine(std::move(task));
    EXPECT_EQ(
        frame.liveFailure, u"LIVE timing is unavailable. Keeping this plan until its completion can be checked."_s);
    EXPECT_TRUE(frame.live.document.data.isEmpty());
    EXPECT_EQ(frame.live.sampledAt, sent + Duration(4));
    // Planning Center's clock of the plan times (its Date plus half the second it took), carried
    // on by the three seconds LIVE took.
    EXPECT_EQ(frame.live.sourceNow, scenario::at(100.5 + 3));
}

TEST_F(PlanFollowing, TheCursorAppliesToItsSourceWhileTheSelectionIsUnchanged)
{
    plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
    plan(u"70002"_s, upcomingPlan(), idle());
    SharedTimerSource source = automaticSource();
    runCoroutine(client->followPlan(source));
    ASSERT_EQ(client->planFollowCursor()->source.planningCenter->planID, u"70002"_s);

    // The first request tells whether the cursor was used: 70002 means the walk resumed there,
    // 70001 means it started over. Display names may change; another id, countdown mode or plan
    // time makes the cursor unusable.
    const struct {
        const char *name;
        std::function<void(SharedTimerSource &)> change;
        QString firstRequest;
    } cases[] = {
        {"the same source", [](SharedTimerSource &) {}, u"70002/plan_times"_s},
        {"renamed", [](SharedTimerSource &s) { s.name = u"Renamed"_s; }, u"70002/plan_times"_s},
        {"its service type renamed", [](SharedTimerSource &s) { s.planningCenter->serviceTypeName = u"Sun"_s; },
            u"70002/plan_times"_s},
        {"another source", [](SharedTimerSource &s) { s.id = QUuid::createUuid(); }, u"70001/plan_times"_s},
        {"another countdown mode",
            [](SharedTimerSource &s) { s.planningCenter->countdownMode = PlanningCenterCountdownMode::fullLength; },
            u"70001/plan_times"_s},
        {"another plan time", [](SharedTimerSource &s) { s.planningCenter->planTimeID = u"302"_s; },
            u"70001/plan_times"_s},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        SharedTimerSource polled = source;
        test.change(polled);
        // Requests pile up on one transport across the cases, so the count before the call is the
        // index of the first request it makes.
        const std::size_t before = transport->requests().size();
        runCoroutine(client->followPlan(polled));
        EXPECT_EQ(requested().at(before), test.firstRequest);
        // Back to a cursor made for the original source.
        runCoroutine(client->followPlan(source));
        EXPECT_EQ(client->planFollowCursor()->source.planningCenter->planID, u"70002"_s);
    }
}

TEST_F(PlanFollowing, AnotherOrganizationFailsTheStepAndKeepsTheCursor)
{
    plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
    plan(u"70002"_s, upcomingPlan(), idle());
    // Binds the credential to an organization other than the source's. It also replaces the
    // transport, so the plans have to be scripted after it.
    start(u"100002"_s);
    plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
    plan(u"70002"_s, upcomingPlan(), idle());
    EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(client->followPlan(automaticSource())); }),
        PlanningCenterError::accountChanged);
    // Three requests for 70001 and two for 70002: the organization is refused although the walk
    // itself could be completed.
    EXPECT_EQ(requested().size(), 5u) << "every request succeeded";
    EXPECT_FALSE(client->planFollowCursor());
}

// A failed next-plan request becomes a notice, but a cancelled one must reach the caller as
// Cancelled and leave no cursor behind.
TEST_F(PlanFollowing, CancellationPassesOnWithoutANotice)
{
    plan(u"70001"_s, scenario::planTimes(), idle(), u"70002"_s);
    transport->holdNext("GET", plansPath + u"70001/next_plan"_s);
    CancellationSource cancel;
    auto task = client->followPlan(automaticSource(), cancel.token());
    // Lets the answers for plan times and LIVE through, so the walk gets as far as the held
    // request. It does so before runCoroutine, which means the task is already running by itself.
    testing::drainEvents();
    ASSERT_EQ(transport->heldCount(), 1);
    cancel.cancel();
    // Ends the held request with Cancelled after the token has been cancelled, so the walk meets
    // the exception at its next-plan step.
    transport->release(std::make_exception_ptr(Cancelled()));
    EXPECT_THROW(runCoroutine(std::move(task)), Cancelled);
    EXPECT_FALSE(client->planFollowCursor());
}

} // namespace
} // namespace veltrane
