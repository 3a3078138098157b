// A Planning Center source read through the model's own factory: the real connection and client
// against the fake Planning Center, into the store.
#include "tests/VeltraneMac/ModelFixture.h"

#include "model/SharedTimerError.h"
#include "tests/support/PlanningCenterScenario.h"
#include "tests/support/RunCoroutine.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

namespace scenario = pcscenario;
using Answer = FakePlanningCenterTransport::Answer;

// Adds the answers of the fake Planning Center for one plan, and helpers that read the outcome
// back from the model's store.
class ModelPlanningCenterRoad : public ModelFixture {
protected:
    // The plan's id and the name of the document follow directly, so the slash at the end is
    // needed.
    static inline const QString plansPath = u"/services/v2/service_types/200001/plans/"_s;

    // Plan `id` with `planTimes`, its LIVE document and its next plan (none: Planning Center
    // reports none); the organization and the items of every plan. Planning Center's clock
    // reads `serverDate` in the answers that carry it.
    void plan(const QString &id, const QJsonArray &planTimes, const QByteArray &live,
        std::optional<QString> next = std::nullopt, std::optional<Date> serverDate = std::nullopt)
    {
        planningCenter->route("GET", u"/services/v2"_s, FakePlanningCenterTransport::fixture(u"organization.json"_s));
        planningCenter->route("GET", plansPath + id + u"/plan_times"_s,
            Answer {.body = pcjson::document(planTimes), .serverDate = serverDate});
        // The server's time goes only into the answers for the plan times and LIVE; the other
        // routes carry none.
        planningCenter->route("GET", plansPath + id + u"/live"_s, Answer {.body = live, .serverDate = serverDate});
        planningCenter->route("GET", plansPath + id + u"/items"_s, Answer {.body = scenario::items()});
        planningCenter->route("GET", plansPath + id + u"/next_plan"_s,
            Answer {.body
                = pcjson::document(next ? QJsonValue(pcjson::resource(u"Plan"_s, *next)) : QJsonValue(QJsonArray()))});
    }

    // Gives nothing both when the store has no such countdown and when the countdown has no
    // seconds, so a test can wait for a real number.
    std::optional<double> secondsOf(const SharedTimerSource &source, const QString &timerID) const
    {
        const std::optional<WatchTimerSnapshot> snapshot = model->store().snapshot(countdownID(source, timerID));
        return snapshot ? snapshot->seconds : std::nullopt;
    }

    const SharedTimerSource &saved(const SharedTimerSource &source) const
    {
        for (const SharedTimerSource &s : model->store().saved().sources)
            if (s.id == source.id)
                return s;
        // A reference cannot stand for "not found", so a missing source ends the test with an
        // exception.
        throw std::logic_error("source not saved");
    }
};

// Takes one source through three stages: live on the first plan, moved on to the next plan without
// a reconnect, and stale once the credential belongs to another organization.
TEST_F(ModelPlanningCenterRoad, AnAutomaticPlanSourceGoesLiveAndFollowsItsPlans)
{
    SharedTimerSource source = planningCenterSource();
    source.planningCenter = scenario::selection(PlanningCenterCountdownMode::endItemOnTime,
        PlanningCenterPlanMode::automatic, PlanningCenterServiceTimeMode::automatic);
    // Source and credential are stored before the model is built, so it finds both at launch.
    seedSources({source});
    storePlanningCenterCredential();
    // 9:06, item 2 live since 9:05.
    clock.setWallDate(scenario::at(360));
    plan(u"70001"_s, scenario::planTimes(), scenario::live(scenario::running(u"2"_s, 300), std::nullopt), u"70002"_s);

    VeltraneMacModel::Environment realFactory = environment();
    // With the fake factory removed the model uses its own connections, while the client maker
    // still leads to the fake transport. makeModel() would put the fake factory back, so the model
    // is built by hand here.
    realFactory.connectionFactory = {};
    model = std::make_unique<VeltraneMacModel>(std::move(realFactory));
    model->start();
    QList<SourceConnection> states;
    QObject::connect(&model->store(), &TimerStore::changed, model.get(),
        [&] { states.append(model->store().connections().value(source.id)); });

    // The answers arrive through the event loop, so the test waits for the value instead of
    // reading it at once.
    ASSERT_TRUE(processEventsUntil([&] { return secondsOf(source, u"live-item"_s).has_value(); }));
    EXPECT_EQ(model->store().connections().value(source.id), SourceConnection::live);
    // Scenario times count seconds from 9:00. It is 360 now, so 360 + 3240 = 3600 is 10:00, the
    // end of the service, and 360 + 540 = 900 is 9:15, the end of the item.
    EXPECT_EQ(secondsOf(source, u"service-end"_s), 3240);
    EXPECT_EQ(secondsOf(source, u"live-item"_s), 540);
    const QString live = plansPath + u"70001/live"_s;
    EXPECT_EQ(planningCenter->count("GET", live), 1);

    // The next poll 10 s later.
    clock.advance(Duration(9.5));
    // Half a second before the interval is over there must be no second request.
    EXPECT_EQ(planningCenter->count("GET", live), 1);
    clock.advance(Duration(0.5));
    ASSERT_TRUE(processEventsUntil([&] { return planningCenter->count("GET", live) == 2; }));

    // 17:20 by Planning Center's clock: the plan is over, LIVE reports nothing; the next poll
    // moves on to plan 70002.
    planningCenter->clearRoutes();
    // The virtual clock still stands at about 9:06, so only the server's time, 30,000 s or 8 h 20
    // min after 9:00, can tell that this plan is over.
    plan(u"70001"_s, scenario::planTimes(), scenario::live(std::nullopt, std::nullopt), u"70002"_s,
        scenario::at(30'000));
    // The times of the second plan lie 7 days later, and it has no next plan, so the source has
    // nowhere further to go.
    plan(u"70002"_s, scenario::planTimes(7 * 86'400), scenario::live(std::nullopt, std::nullopt), std::nullopt,
        scenario::at(30'000));
    // Drops the states of the first connection, so that a connecting state found below can only
    // come from the change of plans.
    states.clear();
    clock.advance(Duration(10));
    ASSERT_TRUE(processEventsUntil([&] { return saved(source).planningCenter->planID == u"70002"_s; }));
    // The service time is chosen automatically too, so it changes together with the plan.
    EXPECT_EQ(saved(source).planningCenter->planTimeID, u"301"_s);
    EXPECT_FALSE(states.contains(SourceConnection::connecting)) << "moved on without a reconnect";
    EXPECT_EQ(model->store().connections().value(source.id), SourceConnection::live);

    // A credential of another organization: the source stays stale with the sign-in text.
    runCoroutine(model->account().signOut());
    // Whatever the sign-out left queued runs before a new credential is stored.
    drainEvents();
    storePlanningCenterCredential(u"100002"_s);
    Q_EMIT applicationActivity.becameActive();
    // The test never calls a sign-in: the credential went straight into the keychain, and becoming
    // active was the only prompt.
    ASSERT_TRUE(model->account().signedIn());
    ASSERT_TRUE(processEventsUntil([&] {
        return model->store().connections().value(source.id) == SourceConnection::stale
            && model->store().errors().contains(source.id);
    }));
    EXPECT_EQ(model->store().errors().value(source.id),
        SharedTimerError(SharedTimerError::authentication).errorDescription());
    // 60 s would be time for six polls at the interval of 10 s seen above, so a retry would have
    // had its chance.
    clock.advance(Duration(60));
    drainEvents();
    EXPECT_EQ(model->store().connections().value(source.id), SourceConnection::stale) << "no retry";
}

} // namespace
