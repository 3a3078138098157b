// Start, the closures handed to the overlay and the publisher, the handlers of the accounts,
// activation and wake, and the connection factory.
#include "tests/VeltraneMac/ModelFixture.h"

#include "model/SharedTimerError.h"
#include "readers/LiveTimerConnection.h"
#include "readers/ProviderConnection.h"
#include "resi/MacResiCredentials.h"
#include "stage/message/StageMessageError.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Keys = VeltraneMacModel::Keys;
using Preview = StageOverlayClock::Preview;

class ModelStart : public ModelFixture { };

// The second start() must leave no trace: one connection for the source, one start of the overlay
// and one signal connection to it.
TEST_F(ModelStart, StartingTwiceInstallsEverythingOnce)
{
    defaults.setString(Keys::output, u"html"_s);
    const SharedTimerSource source = proPresenter();
    seedSources({source});
    VeltraneMacModel &m = startModel();
    m.start();

    EXPECT_TRUE(m.isStarted());
    EXPECT_TRUE(m.store().isActive());
    EXPECT_EQ(connections.madeCount(source.id), 1);
    EXPECT_EQ(stageOverlay().starts, QList<bool> {false}) << "HTML mode listens at once, loopback only";

    // Counts emissions of changed(). Had both start() calls connected the overlay, the single
    // setReady() below would give 2.
    int changes = 0;
    QObject::connect(&m, &VeltraneMacModel::changed, &m, [&] { ++changes; });
    stageOverlay().setReady(true);
    EXPECT_EQ(changes, 1) << "one forwarding of the overlay's change";
    EXPECT_EQ(m.stageStatusText(), u"HTML Overlay ready"_s);
}

TEST_F(ModelStart, TheOutputModeIsAppliedAtStart)
{
    struct Case {
        const char *name;
        std::optional<QString> output;
        bool networkAccess;
        QList<bool> starts;
        int stops;
    };
    // Without a stored output the model runs in Stage Message mode: the overlay is stopped once
    // and not started, even though network access is on. In HTML mode the network flag becomes the
    // argument of the start, so true there means every interface.
    const Case cases[] = {
        {"Stage Message", std::nullopt, true, {}, 1},
        {"HTML, loopback only", u"html"_s, false, {false}, 0},
        {"HTML, every interface", u"html"_s, true, {true}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults outlive each model, so the key is removed first; a case with no output must
        // not inherit one from an earlier round.
        defaults.remove(Keys::output);
        if (c.output)
            defaults.setString(Keys::output, *c.output);
        defaults.setBoolean(Keys::overlayNetworkAccess, c.networkAccess);
        // Each round needs a model and overlay records of its own: the last case expects exactly
        // {true}, not {false, true}.
        startModel();
        EXPECT_EQ(stageOverlay().starts, c.starts);
        EXPECT_EQ(stageOverlay().stops, c.stops);
    }
}

TEST_F(ModelStart, TheOverlayHidesTheStageClockUntilHTMLSendingButPreviewsTheSelectedCountdown)
{
    defaults.setString(Keys::output, u"html"_s);
    VeltraneMacModel &m = startModel();
    // Passing no ID creates a new countdown, and the ID that comes back is what the selection and
    // the snapshots use.
    const std::optional<QString> id = m.localTimers().save(std::nullopt, u"Walk-in"_s, 120);
    ASSERT_TRUE(id);
    m.setSelected(*id);
    StageOverlayStyle style;
    // The same threshold goes into the expected clock below, so a snapshot built with a different
    // one could fail to match.
    style.lowTimeSeconds = 200;
    m.setStageOverlayStyle(style);

    // The argument tells the preview (true) from the stage output (false). The style is current
    // even while the clock is hidden, so the overlay can be styled before anything is sent.
    const auto [stage, stageStyle] = stageOverlay().snapshot(false);
    EXPECT_EQ(stage, StageOverlayClock::hidden());
    EXPECT_EQ(stageStyle, style);

    // Built by hand from the model's snapshot. The test clock stands still unless advanced, so
    // this value can be compared exactly with what the closure answers now and again after sending
    // starts.
    const StageOverlayClock live
        = StageOverlayClock::makeFromSnapshot(m.snapshotForTimer(*id, clock.now()), clock.now(), style.lowTimeSeconds);
    EXPECT_EQ(live.title, u"Walk-in"_s);
    EXPECT_EQ(stageOverlay().snapshot(true).first, live) << "preview of `selected` while nothing is sent";

    // A chosen sample takes the place of the selected countdown in the preview.
    m.setOverlayPreview(Preview::overtime);
    EXPECT_EQ(stageOverlay().snapshot(true).first, StageOverlayClock::makeSampleClock(Preview::overtime));

    stageOverlay().setReady(true);
    runCoroutine(m.sendToStage());
    ASSERT_TRUE(m.htmlSending());
    // The overtime sample is still set at this point, yet the stage output shows the real
    // countdown: the sample stays within the preview.
    EXPECT_EQ(stageOverlay().snapshot(false).first, live);

    // A closure that outlives the model answers the default style and the hidden clock.
    const MacStageOverlay::SnapshotClosure closure = stageOverlay().snapshot;
    // The copied closure now refers to a model that is gone, so it has to notice that and not
    // reach into it. The overtime sample set earlier is lost with the model.
    model.reset();
    EXPECT_EQ(closure(true), std::make_pair(StageOverlayClock::hidden(), StageOverlayStyle()));
}

TEST_F(ModelStart, TheHeartbeatReadsThePortTextStrictlyAndLeavesTheWatchdogAloneWhenItCannot)
{
    struct Case {
        QString port;
        // The port the pulse carries; none: StageMessageError::port and no watchdog.
        std::optional<qint64> pulsed;
    };
    // The whole text must be one decimal number that fits 64 bits, so a space anywhere, a hex
    // prefix or twenty nines fail. A sign is accepted, and there is no check of the port range at
    // this step: -1, 0 and 70000 travel in the pulse as they are.
    const Case cases[] = {
        {u""_s, std::nullopt},
        {u" 50001"_s, std::nullopt},
        {u"50001 "_s, std::nullopt},
        {u"50 001"_s, std::nullopt},
        {u"0x10"_s, std::nullopt},
        {u"99999999999999999999"_s, std::nullopt},
        {u"+50001"_s, 50001},
        {u"-1"_s, -1},
        {u"0"_s, 0},
        {u"70000"_s, 70000},
    };
    VeltraneMacModel &m = startModel();
    // sendPulse() is static and takes a guarded pointer, which turns null when the model is
    // destroyed; the last check relies on that.
    QPointer<VeltraneMacModel> weak(&m);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        m.setPort(c.port);
        // Pulses pile up over the cases, so the wait below looks for one more than before, and
        // last() is then this case's own.
        const qsizetype before = watchdogPulses().size();
        try {
            VeltraneMacModel::sendPulse(weak, u"operator"_s, u"1:00"_s, std::nullopt);
            // Reached only if nothing was thrown, so it fails a case that expected the port error.
            ASSERT_TRUE(c.pulsed) << "no error";
            ASSERT_TRUE(processEventsUntil([&] { return watchdogPulses().size() > before; }));
            EXPECT_EQ(watchdogPulses().last().value(u"port"_s).toInteger(), *c.pulsed);
        } catch (const StageMessageError &error) {
            EXPECT_FALSE(c.pulsed) << "error " << error.what();
            EXPECT_EQ(error.code(), StageMessageError::port);
        }
        // Runs after either outcome, so a watchdog from one case does not carry over into the
        // next.
        m.guardian().stop();
    }

    // The port text is still "70000", which reads as a number, so the error here comes from the
    // missing model and not from the port.
    model.reset();
    EXPECT_THROW(VeltraneMacModel::sendPulse(weak, u"operator"_s, u"1:00"_s, std::nullopt), StageMessageError);
}

TEST_F(ModelStart, WakeReconnectsOnlyPlanningCenterSourcesWhileSignedInAndActive)
{
    const SharedTimerSource planning = planningCenterSource();
    const SharedTimerSource stage = proPresenter();
    seedSources({stage, planning});

    struct Case {
        const char *name;
        bool signedIn;
        bool active;
        // New connections of the Planning Center source.
        int reconnected;
    };
    // Both conditions are needed: a signed-in account and an active store. With either one
    // missing, waking makes no new connection.
    const Case cases[] = {
        {"signed out", false, true, 0},
        {"signed in", true, true, 1},
        {"signed in, store inactive", true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced before the model is built, so a credential stored for one case does not sign in
        // the next.
        keychain = std::make_shared<MemoryKeychain>();
        if (c.signedIn)
            storePlanningCenterCredential();
        VeltraneMacModel &m = startModel();
        ASSERT_EQ(m.account().signedIn(), c.signedIn);
        if (!c.active)
            m.store().setActive(false);
        // Both counts run on across the cases because the source IDs stay the same, and starting
        // the model connects too. Taken here, they leave only what waking adds.
        const int stageBefore = connections.madeCount(stage.id);
        const int planningBefore = connections.madeCount(planning.id);

        Q_EMIT wakeMonitor.woke();
        drainEvents();
        EXPECT_EQ(connections.madeCount(stage.id), stageBefore);
        EXPECT_EQ(connections.madeCount(planning.id) - planningBefore, c.reconnected);
    }
}

TEST_F(ModelStart, WakeAndActivationRestoreAStoredPlanningCenterCredential)
{
    const SharedTimerSource stage = proPresenter();
    seedSources({stage});
    for (const bool wake : {false, true}) {
        SCOPED_TRACE(wake ? "wake" : "activation");
        keychain = std::make_shared<MemoryKeychain>();
        // Built while the keychain is still empty and given the credential afterwards, so the
        // account cannot have found it at construction.
        VeltraneMacModel &m = makeModel();
        storePlanningCenterCredential();
        // Not before start.
        Q_EMIT applicationActivity.becameActive();
        Q_EMIT wakeMonitor.woke();
        EXPECT_FALSE(m.account().signedIn());

        m.start();
        // Starting connects the ProPresenter source, so the count is taken after it; restoring the
        // sign-in must not add to it.
        const int before = connections.madeCount(stage.id);
        if (wake)
            Q_EMIT wakeMonitor.woke();
        else
            Q_EMIT applicationActivity.becameActive();
        drainEvents();
        EXPECT_TRUE(m.account().signedIn());
        EXPECT_EQ(connections.madeCount(stage.id), before) << "nothing else reconnects";
    }
}

TEST_F(ModelStart, TheResiAccountIsTheRealOneOnTheKeychain)
{
    // With nothing saved yet, the account has no customer ID. This model only sets the baseline.
    EXPECT_EQ(makeModel().resi().customerID(), std::nullopt);

    ResiStudioCredential credential;
    credential.token = u"login-token"_s;
    credential.refreshCookie = u"refresh-cookie"_s;
    credential.customerID = u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s;
    credential.organizationName = u"Grace Chapel"_s;
    runCoroutine(MacResiCredentials(keychain).save(credential));

    // A second model is built because the account picks up the saved login when it is made;
    // start() is not needed for it.
    VeltraneMacModel &m = makeModel();
    EXPECT_EQ(m.resi().customerID(), credential.customerID);
    EXPECT_EQ(m.resi().organizationName(), credential.organizationName);
}

TEST_F(ModelStart, TheFactoryGivesStreamingProvidersALiveConnectionAndTheOthersAPolledOne)
{
    VeltraneMacModel &m = makeModel();
    // No secret store is needed, since the connections here are only made and compared, not
    // started.
    TimerSecretStoring *secrets = nullptr;
    const VeltraneMacModel::ConnectionServices services {secrets, &clock, &clockAndBudgets.shared};
    struct Case {
        SharedTimerProvider provider;
        const char *address;
        bool live;
    };
    const Case cases[] = {
        {SharedTimerProvider::ontime, "192.168.77.5", true},
        {SharedTimerProvider::stagetimer, "192.168.77.5", true},
        {SharedTimerProvider::cueTimer, "192.168.77.5", true},
        {SharedTimerProvider::capacitimer, "192.168.77.5", true},
        {SharedTimerProvider::planningCenter, nullptr, false},
        {SharedTimerProvider::proPresenter, "192.168.77.5", false},
        {SharedTimerProvider::companion, "192.168.77.5", false},
        {SharedTimerProvider::resi, nullptr, false},
        {SharedTimerProvider::sharedTimers, "192.168.77.5", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.provider).toStdString());
        SharedTimerSource source;
        source.id = QUuid::createUuid();
        // Apart from a fresh ID only the provider is set, so the kind of connection follows from
        // it alone.
        source.provider = c.provider;
        const auto first = VeltraneMacModel::makeConnection(source, m.account(), m.resi(), services);
        const auto second = VeltraneMacModel::makeConnection(source, m.account(), m.resi(), services);
        // The cast gives null for the wrong type, so together the two checks demand exactly one of
        // the two classes.
        EXPECT_EQ(bool(std::dynamic_pointer_cast<LiveTimerConnection>(first)), c.live);
        EXPECT_EQ(bool(std::dynamic_pointer_cast<ProviderConnection>(first)), !c.live);
        // Both connections are alive here, so equal pointers could only mean that one was reused.
        EXPECT_NE(first, second) << "a new connection on every call";
    }
}

TEST_F(ModelStart, PlanningCenterAndResiSourcesReadAsSignedOutUntilTheirClientsExist)
{
    SharedTimerSource resi = makeSource(SharedTimerProvider::resi, QString::fromUtf8(build::resiCentralAPIBase));
    resi.resiStudio
        = ResiStudioSelection {u"6F1C2B3A-1111-4222-8333-944455556666"_s, u"6F1C2B3A-1111-4222-8333-944455556667"_s};
    // This test stores no credential, so both accounts are signed out when the connections ask for
    // data.
    VeltraneMacModel &m = makeModel();
    const VeltraneMacModel::ConnectionServices services {nullptr, &clock, &clockAndBudgets.shared};
    for (const SharedTimerSource &source : {planningCenterSource(), resi}) {
        SCOPED_TRACE(rawValue(source.provider).toStdString());
        const auto connection = VeltraneMacModel::makeConnection(source, m.account(), m.resi(), services);
        bool failed = false;
        // The handler writes to a local of this round, which is why the connection is stopped
        // before the round ends.
        connection->onFailure = [&] { failed = true; };
        connection->start();
        ASSERT_TRUE(processEventsUntil([&] { return failed; }));
        EXPECT_EQ(connection->lastError(), SharedTimerError(SharedTimerError::authentication));
        connection->stop();
    }
}

TEST_F(ModelStart, ServiceNamesComeThroughARealClientAfterStartAndEverySignInChange)
{
    // Both sources carry service type 200001 and differ only in the organization, 100001 against
    // 100002. Matching by service type alone would name both.
    SharedTimerSource ours = planningCenterSource();
    ours.planningCenter->organizationID = u"100001"_s;
    ours.planningCenter->serviceTypeID = u"200001"_s;
    SharedTimerSource theirs = planningCenterSource();
    theirs.planningCenter->organizationID = u"100002"_s;
    theirs.planningCenter->serviceTypeID = u"200001"_s;
    seedSources({ours, theirs});
    storePlanningCenterCredential();
    // Clears the old routes before adding new ones, so a later call replaces the first page. The
    // three pages answer to offsets 0, 100 and 200.
    const auto serviceTypes = [this](const QByteArray &firstPage) {
        planningCenter->clearRoutes();
        planningCenter->route("GET", u"/services/v2"_s, FakePlanningCenterTransport::fixture(u"organization.json"_s));
        const QByteArray pages[]
            = {firstPage, FakePlanningCenterTransport::fixtureBytes(u"service-types-page-2.json"_s),
                FakePlanningCenterTransport::fixtureBytes(u"service-types-page-3.json"_s)};
        for (int page = 0; page < 3; ++page)
            planningCenter->route("GET", u"/services/v2/service_types"_s,
                FakePlanningCenterTransport::Answer {.body = pages[page]},
                {{u"offset"_s, QString::number(page * 100)}});
    };
    // Looks the source up in the store on each call, since the saved copy receives the name and
    // the local one does not. A source without a name and one that is not found both give no
    // value.
    const auto nameOf = [this](const SharedTimerSource &source) {
        for (const SharedTimerSource &saved : model->store().sources())
            if (saved.id == source.id)
                return saved.planningCenter->serviceTypeName;
        return std::optional<QString>();
    };

    QByteArray firstPage = FakePlanningCenterTransport::fixtureBytes(u"service-types-page-1.json"_s);
    serviceTypes(firstPage);
    VeltraneMacModel &m = startModel();
    ASSERT_TRUE(processEventsUntil([&] { return nameOf(ours).has_value(); }));
    EXPECT_EQ(nameOf(ours), u"Sunday Morning"_s);
    EXPECT_EQ(nameOf(theirs), std::nullopt) << "a source of another organization keeps its name";
    EXPECT_EQ(planningCenter->count("GET", u"/services/v2"_s), 1);
    // One request per page. Two sources share this single walk through the list.
    EXPECT_EQ(planningCenter->count("GET", u"/services/v2/service_types"_s), 3);

    // Signing out and in again fetches the names afresh.
    serviceTypes(firstPage.replace("Sunday Morning", "Sunday Gathering"));
    // The sign-out has to come before the credential is stored again, or there would be no change
    // of sign-in to trigger a second fetch.
    runCoroutine(m.account().signOut());
    drainEvents();
    clock.advance(Duration(10));
    storePlanningCenterCredential();
    Q_EMIT applicationActivity.becameActive();
    ASSERT_TRUE(m.account().signedIn());
    // Waits for the new name itself, because the old one may still be saved and would satisfy a
    // mere has_value().
    ASSERT_TRUE(processEventsUntil([&] { return nameOf(ours) == u"Sunday Gathering"_s; }));
    // The count carries on through the change of routes: three pages from the first sign-in and
    // three from the second.
    EXPECT_EQ(planningCenter->count("GET", u"/services/v2/service_types"_s), 6);
}

} // namespace
