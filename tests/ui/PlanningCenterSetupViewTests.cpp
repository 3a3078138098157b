// The Planning Center source sheet offscreen, over the application model with a fake Planning
// Center: sign-in, the three loads, the mode rules, the save and disconnect.
#include "tests/VeltraneMac/ModelFixture.h"

#include "VeltraneMac/ui/FormStyle.h"
#include "VeltraneMac/ui/PlanningCenterSetupView.h"
#include "planningcenter/MigrateToUpcomingPlans.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterCallbacks.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/HTTPError.h"
#include "platform/LocalTimeText.h"
#include "tests/support/FakeURLOpener.h"
#include "tests/support/PlanningCenterJSON.h"
#include "tests/ui/SheetTesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

using Answer = FakePlanningCenterTransport::Answer;

// The pairs are a list rather than a map, so the answer keeps the order given here. The tests find
// a service by its id, and the name is what ends up in the saved serviceTypeName.
QByteArray serviceTypes(const QList<std::pair<QString, QString>> &types)
{
    QJsonArray data;
    for (const auto &[id, name] : types)
        data.append(pcjson::resource(u"ServiceType"_s, id, {{u"name"_s, name}}));
    return pcjson::document(data);
}

// Titles are derived from the ids, so "70001" is listed as "Plan 70001". Order matters: a form
// that follows upcoming plans starts with the first id given here.
QByteArray plans(const QStringList &ids)
{
    QJsonArray data;
    for (const QString &id : ids)
        data.append(pcjson::resource(u"Plan"_s, id, {{u"title"_s, u"Plan "_s + id}}));
    return pcjson::document(data);
}

// Each id gets a time one hour after the one before it, so {"301", "302"} gives 08:00 and 09:00
// UTC on 2024-03-31. A list of more than 16 ids would run past hour 23 and no longer make valid
// times.
QByteArray planTimes(const QStringList &ids)
{
    QJsonArray data;
    // The hour is padded to two digits when it is inserted, so 8 becomes "08" as the timestamp
    // format requires.
    int hour = 8;
    for (const QString &id : ids)
        data.append(pcjson::planTime(id, u"service"_s, u"2024-03-31T%1:00:00Z"_s.arg(hour++, 2, 10, QChar(u'0'))));
    return pcjson::document(data);
}

// A test first starts a model, signed in or not, then opens a view on it, then acts through pick
// and click, which let the resulting loads finish. Tests that need other answers set them before
// the action that sends the request, because SetUp has already routed a default for the usual
// paths.
class PlanningCenterSetupViewTest : public ModelFixture {
protected:
    FakeURLOpener links;
    // The test plays the browser's part in sign-in: it reads the address recorded in links and
    // delivers the redirect through this object, which the form was given when it was built.
    PlanningCenterCallbacks callbacks;
    // Counts over the whole test and is not reset by open, so a test that opens several views sees
    // the sum of their dismissals.
    int dismissed = 0;
    std::unique_ptr<PlanningCenterSetupView> view;

    void SetUp() override
    {
        // The seeded sources keep their fixed modes: the one-time rewrite has run.
        defaults.setBoolean(upcomingPlansMigrationKey, true);
        // The four kinds of answer form a chain: organization and services, then the plans of a
        // service, then the times of a plan. The time ids differ from plan to plan (301 and 302,
        // 401, 501), so a time id in a result tells which plan's answer it came from.
        answer(u"/services/v2"_s,
            pcjson::document(pcjson::resource(u"Organization"_s, u"100001"_s, {{u"name"_s, u"Example Church"_s}})));
        answer(u"/services/v2/service_types"_s,
            serviceTypes({{u"200001"_s, u"Sunday Morning"_s}, {u"200002"_s, u"Evening"_s}}));
        answer(u"/services/v2/service_types/200001/plans"_s, plans({u"70001"_s, u"70002"_s}));
        answer(u"/services/v2/service_types/200002/plans"_s, plans({u"80001"_s}));
        answer(u"/services/v2/service_types/200001/plans/70001/plan_times"_s, planTimes({u"301"_s, u"302"_s}));
        answer(u"/services/v2/service_types/200001/plans/70002/plan_times"_s, planTimes({u"401"_s}));
        answer(u"/services/v2/service_types/200002/plans/80001/plan_times"_s, planTimes({u"501"_s}));
        // Used by the tests that sign in through the button. Those that begin with signedInModel
        // have a stored credential and skip the code exchange.
        planningCenter->route(
            "POST", u"/oauth/token"_s, FakePlanningCenterTransport::fixture(u"token-exchange.json"_s));
    }

    // The view was built on the model's store and account, so it has to go before the base fixture
    // takes its own state down.
    void TearDown() override
    {
        view.reset();
        ModelFixture::TearDown();
    }

    // Without query items this is the general answer for the path. With one, it wins for requests
    // that carry that item, which lets a test replace a SetUp answer or serve the past plans
    // beside the upcoming ones.
    void answer(const QString &path, const QByteArray &body, FakePlanningCenterTransport::QueryItems query = {})
    {
        planningCenter->route("GET", path, Answer {.body = body}, std::move(query));
    }

    // The credential is stored before the model starts, so the account is signed in from the
    // beginning and no callback is needed.
    VeltraneMacModel &signedInModel()
    {
        storePlanningCenterCredential();
        return startModel();
    }

    // Needs a started model. With no source the form is a new one; with a source it edits that
    // source, which the caller must have seeded if the test later looks for it in the store.
    PlanningCenterSetupView &open(std::optional<SharedTimerSource> editing = std::nullopt)
    {
        // The new view is built before the assignment destroys the old one, so two views on the
        // same model overlap for a moment. A test that replaces the model must reset the view
        // itself first.
        view = std::make_unique<PlanningCenterSetupView>(
            PlanningCenterSetupView::Environment {
                .form = {model->store(), model->account(), planningCenterClientMaker(), {links, clock, callbacks}},
                .links = links,
                .dismiss = [this] { ++dismissed; },
            },
            std::move(editing));
        view->show();
        settle();
        return *view;
    }

    // Lets the loads run; the request budget refills on the clock.
    void settle()
    {
        // One load starts the next, so a single pass over the events is not enough. Each round
        // runs what is ready and then moves the clock on to refill the budget; the drain after the
        // loop handles what the fourth advance let go. Answers held by the transport stay held
        // through all of this.
        for (int round = 0; round < 4; ++round) {
            drainEvents();
            clock.advance(Duration(2));
        }
        drainEvents();
    }

    // Opened as the main window opens its source sheets: at their fixed size, active.
    PlanningCenterSetupView &openAsSheet(std::optional<SharedTimerSource> editing = std::nullopt)
    {
        // open shows and loads the view at its own size. The second settle is needed for the
        // layout to take up the fixed size and for the activation to arrive, without which the
        // application has no focus widget to check.
        open(std::move(editing));
        view->setFixedSize(620, 620);
        view->activateWindow();
        settle();
        return *view;
    }

    // The reference belongs to the current view and dangles once open replaces it, so tests ask
    // for the form again instead of keeping it.
    PlanningCenterSetupForm &form() const { return view->form(); }
    // Gives null when no child has this name and type. Most callers use the result directly, so a
    // renamed control crashes the test rather than failing an expectation.
    template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    // Asks whether the control would show if the view did, so a control inside a hidden section
    // counts as not shown even when it was not hidden itself.
    bool shown(const QString &name) const { return find<QWidget>(name)->isVisibleTo(view.get()); }
    bool saveEnabled() const { return find<QPushButton>(u"saveButton"_s)->isEnabled(); }
    QString planLabel() const
    {
        // The label is reached through its field in the form layout. This holds only while the
        // section's layout is a form layout and the picker itself, not a wrapper around it, is the
        // row's field.
        return qobject_cast<QLabel *>(qobject_cast<QFormLayout *>(find<QGroupBox>(u"serviceSection"_s)->layout())
                                          ->labelForField(find<QComboBox>(u"planPicker"_s)))
            ->text();
    }

    // For combo boxes whose rows carry string ids. The mode combos use enumerator numbers, so
    // tests call chooseRow and settle themselves for those.
    void pick(const QString &comboName, const QString &id)
    {
        // A fatal failure in chooseRow ends pick here, before settling, but the calling test still
        // goes on to its next line.
        ASSERT_NO_FATAL_FAILURE(chooseRow(*find<QComboBox>(comboName), id));
        settle();
    }

    // Works for push buttons, links and check boxes alike. Clicking a disabled button does nothing
    // in Qt, so tests can click Save while it is off to show that nothing gets stored.
    void click(const QString &name)
    {
        find<QAbstractButton>(name)->click();
        settle();
    }

    // The saved Planning Center sources' selections.
    QList<SharedTimerSource> saved(const std::optional<QUuid> &id = std::nullopt) const
    {
        // The result holds copies taken at this moment, so call again after each save. With an id
        // it has the source of that id or is empty, and callers that take first() rely on the
        // source being there.
        QList<SharedTimerSource> sources;
        for (const SharedTimerSource &source : model->store().sources())
            if (source.provider == SharedTimerProvider::planningCenter && (!id || source.id == *id))
                sources.append(source);
        return sources;
    }

    // Builds the value only; it reaches the store through seedSources. Both modes are fixed, so
    // the plan and time are the ones named here and do not follow the schedule, which is what
    // makes a stale or mismatched pair visible in the tests.
    SharedTimerSource savedSource(const QString &planID, const QString &timeID,
        PlanningCenterCountdownMode mode = PlanningCenterCountdownMode::endItemOnTime) const
    {
        SharedTimerSource source = planningCenterSource();
        source.planningCenter = PlanningCenterSelection {
            .organizationID = u"100001"_s,
            .serviceTypeID = u"200001"_s,
            .planID = planID,
            .planTimeID = timeID,
            .countdownMode = mode,
            .serviceTimeMode = PlanningCenterServiceTimeMode::fixed,
            .planMode = PlanningCenterPlanMode::fixed,
            .serviceTypeName = std::nullopt,
        };
        return source;
    }
};

TEST_F(PlanningCenterSetupViewTest, SignedOutShowsTwoSectionsAndSignInNeedsAUsableClientIdentifier)
{
    // The three cases are a usable identifier, an empty one, and a build placeholder that was not
    // replaced. The last is not empty, so a plain check for emptiness would wrongly turn the
    // button on.
    for (const QString &clientID : {planningCenterClientID, QString(), u"$(PLANNING_CENTER_CLIENT_ID)"_s}) {
        SCOPED_TRACE(clientID.toStdString());
        // The old view refers to the store and account of the model about to be replaced, so it is
        // destroyed first.
        view.reset();
        VeltraneMacModel::Environment modelEnvironment = environment();
        modelEnvironment.planningCenterClientID = clientID;
        model = std::make_unique<VeltraneMacModel>(modelEnvironment);
        open();
        EXPECT_TRUE(shown(u"churchTeamSection"_s));
        EXPECT_TRUE(shown(u"planningCenterSection"_s));
        EXPECT_FALSE(shown(u"serviceSection"_s));
        EXPECT_FALSE(shown(u"clockSection"_s));
        EXPECT_FALSE(shown(u"disconnectButton"_s));
        EXPECT_FALSE(saveEnabled());
        // Without a usable identifier a line under the button says why it is off.
        const bool usable = clientID == planningCenterClientID;
        const auto *button = find<QPushButton>(u"signInButton"_s);
        const auto *note = find<QLabel>(u"signInNotSetUpNote"_s);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(button->isEnabled(), usable);
        EXPECT_EQ(shown(u"signInNotSetUpNote"_s), !usable);
        EXPECT_EQ(note->text(), u"Planning Center sign-in is not set up in this build."_s);
        if (!usable) {
            // The sheet is given a definite width so that the note's height can be compared with
            // the height its text needs at the width it got. The events are drained before
            // measuring because the new layout is applied through them.
            view->setFixedSize(520, 620);
            drainEvents();
            const QRect buttonPlace(button->mapTo(view.get(), QPoint()), button->size());
            const QRect notePlace(note->mapTo(view.get(), QPoint()), note->size());
            // QRect::bottom is the last pixel row inside the rectangle: a button at 100 with
            // height 30 has bottom 129, so a note directly beneath it starts at 130. Both places
            // are mapped to the view because the widgets may have different parents.
            EXPECT_GE(notePlace.top(), buttonPlace.bottom()) << "under the button";
            EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "wrapped whole";
        }
    }

    // The view still open is the one from the last round, with the placeholder identifier, so this
    // also shows that the setup link works while sign-in is off.
    click(u"teamSetupLink"_s);
    ASSERT_EQ(links.opened.size(), 1);
    EXPECT_EQ(links.opened.first().path(), u"/account/apps/"_s);
    EXPECT_EQ(links.opened.first().query(), u"from=timer"_s);
}

TEST_F(PlanningCenterSetupViewTest, ANewFormAfterSignInChoosesTheFirstPlanAndTimeAndSaves)
{
    startModel();
    open();
    click(u"signInButton"_s);
    EXPECT_TRUE(shown(u"waitingLabel"_s));
    EXPECT_TRUE(shown(u"cancelSignInButton"_s));
    EXPECT_FALSE(find<QPushButton>(u"signInButton"_s)->isEnabled());
    // The redirect must carry the state of the request it answers, and that value is made anew by
    // the form, so it is read from the opened address instead of being written into the test.
    const QString state = QUrlQuery(links.opened.last()).queryItemValue(u"state"_s, QUrl::FullyDecoded);
    callbacks.deliver(u"org.norbek.veltrane:/oauth/planningcenter?state="_s + state + u"&code=C"_s);
    settle();

    ASSERT_TRUE(model->account().signedIn());
    EXPECT_TRUE(shown(u"serviceSection"_s));
    EXPECT_EQ(find<QLabel>(u"organizationLabel"_s)->text(), u"Example Church"_s);
    EXPECT_EQ(form().services().size(), 2);
    EXPECT_EQ(form().serviceID(), QString()) << "nothing is chosen for the user";
    EXPECT_FALSE(saveEnabled());
    // A new form follows upcoming plans and the LIVE service time, so the rows that matter only
    // for a fixed choice are hidden and the plan's label says it is just where to start.
    EXPECT_FALSE(shown(u"showPastPlans"_s));
    EXPECT_FALSE(shown(u"serviceTimesMode"_s));
    EXPECT_EQ(qobject_cast<QLabel *>(qobject_cast<QFormLayout *>(find<QGroupBox>(u"serviceSection"_s)->layout())
                                         ->labelForField(find<QComboBox>(u"planPicker"_s)))
                  ->text(),
        u"Starting Plan"_s);

    // One choice sets off the rest of the chain: service 200001 loads plans 70001 and 70002, the
    // first is taken, its times 301 and 302 load, and the first of those is taken. The count of 2
    // in the text below comes from these two times.
    pick(u"servicePicker"_s, u"200001"_s);
    EXPECT_EQ(form().planID(), u"70001"_s);
    EXPECT_EQ(form().timeID(), u"301"_s);
    EXPECT_EQ(find<QLabel>(u"followingTimes"_s)->text(), u"Following 2 scheduled times"_s);
    EXPECT_TRUE(shown(u"followingTimes"_s));
    EXPECT_FALSE(shown(u"serviceTimePicker"_s));
    ASSERT_TRUE(saveEnabled());

    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 1);
    const QList<SharedTimerSource> sources = saved();
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources.first().endpoint.absoluteString(), QString::fromUtf8(build::planningCenterAPIBase));
    // The whole selection is compared, so the modes the user left untouched are checked along with
    // the ids, and so is the service's name, which is stored with its id.
    EXPECT_EQ(*sources.first().planningCenter,
        (PlanningCenterSelection {
            .organizationID = u"100001"_s,
            .serviceTypeID = u"200001"_s,
            .planID = u"70001"_s,
            .planTimeID = u"301"_s,
            .countdownMode = PlanningCenterCountdownMode::endItemOnTime,
            .serviceTimeMode = PlanningCenterServiceTimeMode::automatic,
            .planMode = PlanningCenterPlanMode::automatic,
            .serviceTypeName = u"Sunday Morning"_s,
        }));
}

TEST_F(PlanningCenterSetupViewTest, OneServiceTimeNeedsATimePickedForEachPlanAndFollowingLiveTakesTheFirst)
{
    signedInModel();
    open();
    pick(u"servicePicker"_s, u"200001"_s);
    // The toggle starts on in a new form, so this click turns following off.
    click(u"followUpcomingPlans"_s);
    EXPECT_EQ(form().planMode(), PlanningCenterPlanMode::fixed);
    EXPECT_TRUE(shown(u"showPastPlans"_s));
    EXPECT_TRUE(shown(u"serviceTimesMode"_s));
    auto *serviceMode = find<QComboBox>(u"serviceTimesMode"_s);
    chooseRow(*serviceMode, int(PlanningCenterServiceTimeMode::fixed));
    settle();
    EXPECT_EQ(form().serviceMode(), PlanningCenterServiceTimeMode::fixed);
    EXPECT_TRUE(shown(u"serviceTimePicker"_s));
    EXPECT_FALSE(shown(u"followingTimes"_s));

    // With one fixed time, a change of plan clears the time even though 70002 has a single
    // candidate, 401. The user has to pick it before Save comes on.
    pick(u"planPicker"_s, u"70002"_s);
    EXPECT_EQ(form().timeID(), QString());
    EXPECT_FALSE(saveEnabled());
    pick(u"serviceTimePicker"_s, u"401"_s);
    EXPECT_TRUE(saveEnabled());

    // Going back to the first plan does not bring back the time it had before; the choice is empty
    // again until the mode below changes to automatic and takes 301.
    pick(u"planPicker"_s, u"70001"_s);
    EXPECT_EQ(form().timeID(), QString());
    chooseRow(*serviceMode, int(PlanningCenterServiceTimeMode::automatic));
    settle();
    EXPECT_EQ(form().timeID(), u"301"_s) << "following the LIVE service takes the first listed time";
    EXPECT_TRUE(saveEnabled());
}

TEST_F(PlanningCenterSetupViewTest, EditingKeepsTheSelectionAndSavesTheThirdLiveModeAsEndItemOnTime)
{
    // The stored mode has no row of its own in the picker, which offers two. The form shows it as
    // End Item on Time, and saving writes that mode even though the user changed nothing.
    const SharedTimerSource source = savedSource(u"70001"_s, u"302"_s, PlanningCenterCountdownMode::endServiceOnTime);
    seedSources({source});
    signedInModel();
    open(source);
    EXPECT_EQ(find<QComboBox>(u"liveItemMode"_s)->currentText(), u"End Item on Time"_s);
    EXPECT_EQ(find<QComboBox>(u"liveItemMode"_s)->count(), 2);
    EXPECT_EQ(form().planID(), u"70001"_s);
    EXPECT_EQ(form().timeID(), u"302"_s);
    ASSERT_TRUE(saveEnabled());
    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 1);
    ASSERT_EQ(saved(source.id).size(), 1);
    EXPECT_EQ(saved(source.id).first().planningCenter->countdownMode, PlanningCenterCountdownMode::endItemOnTime);
}

TEST_F(PlanningCenterSetupViewTest, AnEditedPlanNowInThePastIsDroppedUntilTheUserPicksAgain)
{
    // Plan 69999 is not among the upcoming plans 70001 and 70002. Once that list has loaded the
    // form drops the plan together with its time, since a time means nothing without its plan.
    const SharedTimerSource source = savedSource(u"69999"_s, u"302"_s);
    seedSources({source});
    signedInModel();
    open(source);
    EXPECT_EQ(form().planID(), QString());
    EXPECT_EQ(form().timeID(), QString());
    EXPECT_FALSE(saveEnabled());
}

TEST_F(PlanningCenterSetupViewTest, AnotherServiceChosenWhilePlansLoadDropsTheEarlierAnswer)
{
    signedInModel();
    open();
    // The hold must be in place before the pick, because the request goes out while pick settles.
    planningCenter->holdNext("GET", u"/services/v2/service_types/200001/plans"_s);
    pick(u"servicePicker"_s, u"200001"_s);
    ASSERT_EQ(planningCenter->heldCount(), 1);
    EXPECT_TRUE(shown(u"loadingPlans"_s));
    // The second service's plans load completely while the first answer is still held. The release
    // then delivers the older answer last, and 80001 must stay the only plan listed.
    pick(u"servicePicker"_s, u"200002"_s);
    planningCenter->release();
    settle();
    ASSERT_EQ(form().plans().size(), 1);
    EXPECT_EQ(form().plans().first().id, u"80001"_s);
    EXPECT_EQ(form().planID(), u"80001"_s);
    EXPECT_FALSE(form().loadingPlans());
    EXPECT_FALSE(shown(u"loadingPlans"_s));
}

// Opening an edit loads the plan's times, and the plan load loads them again once its plans
// arrive. Another plan chosen while that second run is slow must not be saved with a time of the
// first plan.
TEST_F(PlanningCenterSetupViewTest, ALateAnswerForThePreviousPlanLeavesTheNewPlanUnsaveable)
{
    const SharedTimerSource source = savedSource(u"70001"_s, u"302"_s);
    seedSources({source});
    signedInModel();
    // Only the plan list is held, so the times requested by opening the edit arrive and 302 is
    // selected while the plans are still on their way.
    planningCenter->holdNext("GET", u"/services/v2/service_types/200001/plans"_s);
    open(source);
    ASSERT_EQ(form().timeID(), u"302"_s);
    ASSERT_EQ(planningCenter->heldCount(), 1);
    // Set before the release, because the arriving plans at once ask for the times of 70001 a
    // second time.
    planningCenter->holdNext("GET", u"/services/v2/service_types/200001/plans/70001/plan_times"_s);
    planningCenter->release();
    settle();
    ASSERT_EQ(planningCenter->heldCount(), 1) << "the plan load's times";

    planningCenter->holdNext("GET", u"/services/v2/service_types/200001/plans/70002/plan_times"_s);
    pick(u"planPicker"_s, u"70002"_s);
    // This lets the late answer for 70001 through, while the one for 70002 waits for the next
    // release. If the late answer ended the loading state, Save could come on with plan 70002 and
    // time 302, a pair that does not exist.
    planningCenter->release();
    settle();
    EXPECT_TRUE(form().loadingTimes()) << "the new plan's times are still on their way";
    EXPECT_FALSE(saveEnabled());
    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(saved(source.id).first().planningCenter->planID, u"70001"_s);
    EXPECT_EQ(saved(source.id).first().planningCenter->planTimeID, u"302"_s);

    planningCenter->release();
    settle();
    EXPECT_FALSE(form().loadingTimes());
    ASSERT_EQ(form().times().size(), 1);
    EXPECT_EQ(form().times().first().id, u"401"_s);
    EXPECT_EQ(form().timeID(), QString()) << "one fixed time: the user picks again";
    EXPECT_FALSE(saveEnabled());
}

// The same edit, but the new plan's times fail to load (a dropped connection, a server error):
// the sheet lists none of the first plan's times, says so in its own words rather than the
// reader's, and saves nothing until the plan's own times have loaded. Choosing the plan again
// loads them.
TEST_F(PlanningCenterSetupViewTest, APlanWhoseTimesFailToLoadIsNotSavedWithThePreviousPlansTime)
{
    // One case fails without any response and the other with an HTTP status. Both have to end in
    // the same text for the user.
    const struct {
        const char *label;
        Answer failure;
    } failures[] {
        {"connection lost", Answer {.error = std::make_exception_ptr(HTTPError(HTTPError::connectionLost))}},
        {"server error", Answer {.status = 503}},
    };
    // Naming a query item, this route wins over the fixture's: for each case in turn, the failure
    // and then the times.
    std::vector<Answer> answers;
    // The list becomes failure, times, failure, times, and each round of the test below uses two
    // of them. An extra request for these times in a round would shift the later answers and break
    // the next case.
    for (const auto &[label, failure] : failures)
        answers.insert(answers.end(), {failure, Answer {.body = planTimes({u"401"_s})}});
    planningCenter->route("GET", u"/services/v2/service_types/200001/plans/70002/plan_times"_s, std::move(answers),
        {{u"per_page"_s, u"100"_s}});
    const SharedTimerSource source = savedSource(u"70001"_s, u"302"_s);
    seedSources({source});
    signedInModel();
    for (const auto &[label, failure] : failures) {
        SCOPED_TRACE(label);
        // Nothing has been saved in the previous round, so the same source can be opened again
        // with its stored plan and time.
        open(source);
        ASSERT_EQ(form().timeID(), u"302"_s);
        ASSERT_TRUE(saveEnabled());

        pick(u"planPicker"_s, u"70002"_s);
        EXPECT_FALSE(form().loadingTimes());
        EXPECT_TRUE(form().times().isEmpty()) << "the first plan's times are not listed for the second";
        // The one row left is the leading row that stands for no time; with two times loaded the
        // same picker has three rows.
        EXPECT_EQ(find<QComboBox>(u"serviceTimePicker"_s)->count(), 1);
        EXPECT_FALSE(saveEnabled());
        click(u"saveButton"_s);
        EXPECT_EQ(dismissed, 0);
        EXPECT_EQ(saved(source.id).first().planningCenter->planID, u"70001"_s);
        EXPECT_TRUE(shown(u"errorLabel"_s));
        EXPECT_EQ(find<QLabel>(u"errorLabel"_s)->text(),
            u"Planning Center could not be reached. Check the connection and try again."_s);

        // Choosing the same plan again sends a new request, which takes the second answer of this
        // round.
        pick(u"planPicker"_s, u"70002"_s);
        ASSERT_EQ(form().times().size(), 1) << "choosing the plan again loads its times";
        EXPECT_FALSE(shown(u"errorLabel"_s));
        EXPECT_FALSE(saveEnabled()) << "one fixed time: the user picks it";
        pick(u"serviceTimePicker"_s, u"401"_s);
        EXPECT_TRUE(saveEnabled());
    }
}

// A decoder's message is not for users: an answer it refuses reads as Planning Center's own
// failure text.
TEST_F(PlanningCenterSetupViewTest, AnAnswerTheDecoderRefusesShowsTheResponseText)
{
    // The first body is valid JSON without the data a list answer needs, and the second cannot be
    // parsed at all, so the refusal comes from two different stages of reading.
    const QList<QByteArray> bodies {R"({"links": {}})"_ba, "not JSON"_ba};
    // Naming a query item, this route wins over the fixture's; it gives each body in turn.
    planningCenter->route("GET", u"/services/v2/service_types/200001/plans"_s,
        {Answer {.body = bodies[0]}, Answer {.body = bodies[1]}}, {{u"order"_s, u"sort_date"_s}});
    signedInModel();
    for (const QByteArray &body : bodies) {
        SCOPED_TRACE(body.toStdString());
        // A new view in each round sends one plan request when the service is picked, which keeps
        // the bodies in step with the loop.
        open();
        pick(u"servicePicker"_s, u"200001"_s);
        EXPECT_TRUE(shown(u"errorLabel"_s));
        EXPECT_EQ(
            find<QLabel>(u"errorLabel"_s)->text(), PlanningCenterError::description(PlanningCenterError::response));
        EXPECT_FALSE(form().loadingPlans());
    }
}

TEST_F(PlanningCenterSetupViewTest, AnEditThatMatchesAnotherSourceIsRefused)
{
    // The two sources differ only in their time, 301 against 302, so moving the second to 301
    // makes them the same selection. The clash is found when saving, not when picking: Save is on
    // and the click is what brings up the error.
    const SharedTimerSource first = savedSource(u"70001"_s, u"301"_s);
    const SharedTimerSource second = savedSource(u"70001"_s, u"302"_s);
    seedSources({first, second});
    signedInModel();
    open(second);
    pick(u"serviceTimePicker"_s, u"301"_s);
    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(find<QLabel>(u"errorLabel"_s)->text(), u"This source is already added."_s);
    EXPECT_TRUE(shown(u"errorLabel"_s));
    EXPECT_EQ(saved(second.id).first().planningCenter->planTimeID, u"302"_s);
}

TEST_F(PlanningCenterSetupViewTest, TheServiceTypeNameIsSavedTrimmedAndCut)
{
    // Longer than the 240 characters that are kept. The other name is only white space, so nothing
    // is left after trimming and no name is stored, rather than an empty one.
    const QString longName(300, u'x');
    // Naming a query item, this route wins over the fixture's.
    answer(u"/services/v2/service_types"_s, serviceTypes({{u"200001"_s, u"  \n "_s}, {u"200002"_s, longName}}),
        {{u"offset"_s, u"0"_s}});
    signedInModel();
    for (const auto &[serviceID, expected] : {std::pair {u"200001"_s, std::optional<QString>()},
             std::pair {u"200002"_s, std::optional(longName.left(240))}}) {
        SCOPED_TRACE(serviceID.toStdString());
        open();
        pick(u"servicePicker"_s, serviceID);
        ASSERT_TRUE(saveEnabled());
        click(u"saveButton"_s);
        // The second round finds the first round's source in the store as well, so the match is by
        // service id and not by position. The list is held in a local so that both iterators
        // belong to the same copy.
        const QList<SharedTimerSource> sources = model->store().sources();
        const auto match = std::find_if(sources.begin(), sources.end(), [&](const SharedTimerSource &source) {
            return source.planningCenter && source.planningCenter->serviceTypeID == serviceID;
        });
        ASSERT_NE(match, sources.end());
        EXPECT_EQ(match->planningCenter->serviceTypeName, expected);
    }
}

TEST_F(PlanningCenterSetupViewTest, DisconnectAsksFirstAndAFailedSignOutKeepsTheAccount)
{
    signedInModel();
    open();
    // Loads plans and times first, so that the empty lists after disconnecting show that they were
    // cleared.
    pick(u"servicePicker"_s, u"200001"_s);
    // The click has to return for the test to reach the confirmation, so the message box must be
    // opened without blocking. A failed assertion in here leaves the lambda only, not the test.
    const auto confirm = [this] {
        click(u"disconnectButton"_s);
        auto *confirmation = find<QMessageBox>(u"disconnectConfirmation"_s);
        ASSERT_NE(confirmation, nullptr);
        EXPECT_EQ(confirmation->text(), u"Disconnect Planning Center on this computer?"_s);
        confirmation->findChild<QPushButton *>(u"confirmDisconnectButton"_s)->click();
        settle();
    };

    // With the removal failing, the credential is still in the keychain, so the account has to
    // stay signed in and the sheet has to report the error. The second try, with the keychain
    // working again, completes.
    keychain->setFailing(MemoryKeychain::Operation::remove, true);
    confirm();
    EXPECT_TRUE(model->account().signedIn());
    EXPECT_TRUE(shown(u"errorLabel"_s));
    EXPECT_FALSE(find<QLabel>(u"errorLabel"_s)->text().isEmpty());

    keychain->setFailing(MemoryKeychain::Operation::remove, false);
    confirm();
    EXPECT_FALSE(model->account().signedIn());
    EXPECT_TRUE(form().services().isEmpty());
    EXPECT_TRUE(form().plans().isEmpty());
    EXPECT_TRUE(form().times().isEmpty());
    EXPECT_FALSE(shown(u"serviceSection"_s));
    EXPECT_TRUE(shown(u"signInButton"_s));
}

// Each row the toggle asks for is laid out whole (not squeezed into the sheet's fixed size), the
// hidden ones take no room, and the rows shown can be used.
TEST_F(PlanningCenterSetupViewTest, EachStateOfTheFollowToggleLaysOutItsRowsInTheFixedSizeSheet)
{
    signedInModel();
    openAsSheet();
    pick(u"servicePicker"_s, u"200001"_s);
    const QStringList rows {
        u"followUpcomingPlans"_s, u"showPastPlans"_s, u"planPicker"_s, u"followingTimes"_s, u"serviceTimesMode"_s};
    struct State {
        bool follow;
        QStringList hidden;
        QString planLabel;
    };
    // A new form follows, so the clicks lead to off, on and off again. Returning to the first
    // state shows that rows hidden in between come back at full height. The row of following times
    // is expected in both states because the service-time mode is still automatic.
    for (const State &state :
        {State {false, {}, u"Plan"_s}, State {true, {u"showPastPlans"_s, u"serviceTimesMode"_s}, u"Starting Plan"_s},
            State {false, {}, u"Plan"_s}}) {
        SCOPED_TRACE(state.follow);
        click(u"followUpcomingPlans"_s);
        ASSERT_EQ(form().planMode() == PlanningCenterPlanMode::automatic, state.follow);
        EXPECT_EQ(planLabel(), state.planLabel);
        // Collects the places of the rows seen so far, so each visible row is compared with all
        // the visible ones before it.
        QList<QRect> taken;
        for (const QString &row : rows) {
            SCOPED_TRACE(row.toStdString());
            auto *widget = find<QWidget>(row);
            if (state.hidden.contains(row)) {
                EXPECT_FALSE(widget->isVisible());
                continue;
            }
            ASSERT_TRUE(widget->isVisible());
            EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << "squeezed";
            // Rows can have different parents, so their places are compared in the view's
            // coordinates.
            const QRect place(widget->mapTo(view.get(), QPoint()), widget->size());
            for (const QRect &other : std::as_const(taken))
                EXPECT_FALSE(place.intersects(other)) << "overlaps another row";
            taken.append(place);
        }
    }

    // In the fixed mode the plan, the past plans and the service-time mode work.
    pick(u"planPicker"_s, u"70002"_s);
    EXPECT_EQ(form().planID(), u"70002"_s);
    chooseRow(*find<QComboBox>(u"serviceTimesMode"_s), int(PlanningCenterServiceTimeMode::fixed));
    settle();
    EXPECT_TRUE(find<QWidget>(u"serviceTimePicker"_s)->isVisible());
    // Routed before the toggle is clicked, since the click sends the request with this filter. The
    // past plans replace the upcoming ones in the list, leaving 69999 alone.
    answer(u"/services/v2/service_types/200001/plans"_s, plans({u"69999"_s}), {{u"filter"_s, u"past"_s}});
    click(u"showPastPlans"_s);
    EXPECT_TRUE(form().past());
    ASSERT_EQ(form().plans().size(), 1);
    EXPECT_EQ(form().plans().first().id, u"69999"_s);
}

// The edited fixed source's plan is past: the user finds it again under the past plans.
TEST_F(PlanningCenterSetupViewTest, AnEditedFixedSourceWhosePlanIsPastIsPickedAgainFromThePastPlans)
{
    // The plan can be found only with the past filter; the general route still lists 70001 and
    // 70002. Its time has the same id as the stored one, yet the user has to pick that again too.
    answer(u"/services/v2/service_types/200001/plans"_s, plans({u"69999"_s}), {{u"filter"_s, u"past"_s}});
    answer(u"/services/v2/service_types/200001/plans/69999/plan_times"_s, planTimes({u"302"_s}));
    const SharedTimerSource source = savedSource(u"69999"_s, u"302"_s);
    seedSources({source});
    signedInModel();
    openAsSheet(source);
    EXPECT_EQ(planLabel(), u"Plan"_s);
    for (const QString &row : {u"showPastPlans"_s, u"planPicker"_s, u"serviceTimesMode"_s, u"serviceTimePicker"_s}) {
        SCOPED_TRACE(row.toStdString());
        auto *widget = find<QWidget>(row);
        ASSERT_TRUE(widget->isVisible());
        EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << "squeezed";
    }
    EXPECT_FALSE(saveEnabled());

    // The order matters: the past list has to load before 69999 can be picked, and the plan's
    // times before 302 can be.
    click(u"showPastPlans"_s);
    pick(u"planPicker"_s, u"69999"_s);
    pick(u"serviceTimePicker"_s, u"302"_s);
    ASSERT_TRUE(saveEnabled());
    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(saved(source.id).first().planningCenter->planID, u"69999"_s);
}

// Return runs the button that leads at that moment, never "Cancel"; an action that takes its
// button away leaves the focus on the next thing to do.
TEST_F(PlanningCenterSetupViewTest, ReturnRunsTheLeadingButtonAndFocusFollowsTheSignIn)
{
    startModel();
    openAsSheet();
    auto *signIn = find<QPushButton>(u"signInButton"_s);
    auto *save = find<QPushButton>(u"saveButton"_s);
    auto *cancel = find<QPushButton>(u"cancelButton"_s);
    // Before signing in, Save cannot be used, so the sign-in button is the default one that Return
    // presses.
    EXPECT_TRUE(signIn->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    signIn->setFocus();
    pressReturn();
    settle();
    ASSERT_TRUE(form().signIn().working()) << "Return signs in";
    // The button that had the focus is disabled while the sign-in waits, so the focus moves to the
    // button that cancels it instead of getting lost.
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(u"cancelSignInButton"_s));
    const QString state = QUrlQuery(links.opened.last()).queryItemValue(u"state"_s, QUrl::FullyDecoded);
    callbacks.deliver(u"org.norbek.veltrane:/oauth/planningcenter?state="_s + state + u"&code=C"_s);
    settle();
    ASSERT_TRUE(model->account().signedIn());
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(u"servicePicker"_s));
    EXPECT_FALSE(signIn->isDefault());

    pick(u"servicePicker"_s, u"200001"_s);
    ASSERT_TRUE(saveEnabled());
    EXPECT_TRUE(save->isDefault());
    // In a Qt dialog a focused push button can take Return for itself, so the focus is put on
    // Cancel, the case where that would close the sheet without saving.
    cancel->setFocus();
    pressReturn();
    settle();
    EXPECT_EQ(dismissed, 1) << "Return saves even from Cancel";
    // The dismissal alone could also come from Cancel; the stored source is what shows that Save
    // ran.
    EXPECT_EQ(saved().size(), 1);
}

TEST_F(PlanningCenterSetupViewTest, TheAccountRowAndTheServiceTimesReadAsAsked)
{
    signedInModel();
    openAsSheet(savedSource(u"70001"_s, u"301"_s));
    EXPECT_EQ(find<QLabel>(u"organizationSymbol"_s)->property("symbol").toString(), u"checkmark.shield"_s);
    EXPECT_TRUE(find<QLabel>(u"organizationSymbol"_s)->isVisible());
    auto *times = find<QComboBox>(u"serviceTimePicker"_s);
    // A leading row that stands for no time, then 301 and 302, so index 1 below is the first time.
    ASSERT_EQ(times->count(), 3);
    EXPECT_EQ(times->itemText(1), localAbbreviatedDateTime(form().times().first().start));
    // The abbreviated date: the month's short name and the whole year, whatever the locale.
    EXPECT_TRUE(times->itemText(1).contains(QLocale::system().monthName(3, QLocale::ShortFormat)));
    // The time is 08:00 UTC on 31 March 2024. Twelve hours back is still 30 March and fourteen
    // hours ahead is still 31 March, so month and year hold in whatever time zone the test runs.
    EXPECT_TRUE(times->itemText(1).contains(u"2024"_s));

    for (const QString &name : {u"disconnectButton"_s}) {
        auto *button = find<QPushButton>(name);
        EXPECT_TRUE(button->property("destructive").toBool());
        // The property only marks the button; the palette is checked as well because it is what
        // colours the text.
        EXPECT_EQ(button->palette().color(QPalette::ButtonText), formStyle::destructiveColor());
    }
}

TEST_F(PlanningCenterSetupViewTest, ScreenshotSignedInWithTheListsLoaded)
{
    VELTRANE_SKIP_UNLESS_SCREENSHOTS();
    // A named local, so that it lasts until the picture has been taken at the end of the test.
    const DarkAppearance dark;
    signedInModel();
    open();
    pick(u"servicePicker"_s, u"200001"_s);
    find<QLineEdit>(u"sourceName"_s)->setText(u"Sunday services"_s);
    saveScreenshot(*view, u"planning-center-form.png"_s);
}

TEST_F(PlanningCenterSetupViewTest, ScreenshotAFixedPlanWithOneServiceTime)
{
    VELTRANE_SKIP_UNLESS_SCREENSHOTS();
    const DarkAppearance dark;
    signedInModel();
    open();
    pick(u"servicePicker"_s, u"200001"_s);
    // Turning following off brings up the mode row, and the fixed mode brings up the time picker,
    // so the steps down to the pick of 302 have to come in this order.
    click(u"followUpcomingPlans"_s);
    chooseRow(*find<QComboBox>(u"serviceTimesMode"_s), int(PlanningCenterServiceTimeMode::fixed));
    settle();
    pick(u"serviceTimePicker"_s, u"302"_s);
    saveScreenshot(*view, u"planning-center-fixed-plan.png"_s);
}

} // namespace
} // namespace veltrane::testing
