// The delegate: launch order, the forwarded push callbacks, the quit and its steps, and holding
// back an update's relaunch while something is sent.
#include "tests/VeltraneMac/DelegateFixture.h"

#include "VeltraneMac/QuitRequests.h"
#include "tests/support/FakeProPresenter.h"

#include <csignal>
#include <unistd.h>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using State = StageMessagePublisher::State;

// Both sending helpers go through launchWithReading(), so a test starts from a launched delegate
// with one delivered, selected countdown, and the helper's own EXPECT shows which kind of sending
// is running.
class Delegate : public DelegateFixture {
protected:
    SharedTimerSource source = proPresenter();
    QString walkIn = countdownID(source, u"walk-in"_s);

    // Launched with the source live and "walk-in" selected, sending nothing yet.
    VeltraneMacModel &launchWithReading(MacStageOutput mode = MacStageOutput::stageMessage)
    {
        // The source and the defaults have to be in place before launch(), because the delegate
        // makes its model there and not in makeDelegate().
        seedSources({source});
        defaults.setString(VeltraneMacModel::Keys::output, rawValue(mode));
        defaults.setBoolean(VeltraneMacModel::Keys::followSlideCues, false);
        VeltraneMacModel &m = launch();
        // The reading comes before the selection, so walkIn, built from this same source and name,
        // already stands for a delivered countdown when it is selected.
        deliver(source, u"walk-in"_s);
        m.setSelected(walkIn);
        return m;
    }

    VeltraneMacModel &launchSendingHTML()
    {
        VeltraneMacModel &m = launchWithReading(MacStageOutput::html);
        // With the overlay ready beforehand, HTML sending is already on when the send's coroutine
        // returns.
        stageOverlay().setReady(true);
        runCoroutine(m.sendToStage());
        EXPECT_TRUE(m.htmlSending());
        return m;
    }

    // The caller owns the fake, so it can script refusals or read the message later; the model is
    // given only its port number, as text.
    VeltraneMacModel &launchSendingStageMessage(FakeProPresenter &proPresenter)
    {
        VeltraneMacModel &m = launchWithReading();
        m.setPort(QString::number(proPresenter.port()));
        runCoroutine(m.sendToStage());
        EXPECT_EQ(m.output().state(), State::sending);
        return m;
    }
};

// Each logged step also records what was already true when it happened, so the text of an entry
// proves the order across objects: the model had started by the announcements' turn, and no
// updater had been made by the time sharing attached.
TEST_F(Delegate, LaunchStartsTheModelThenTheAnnouncementsThenSharingThenTheUpdater)
{
    makeDelegate();
    // Connected between making the delegate and launching it: the broadcast must exist to be
    // connected to, and the steps are emitted during the launch. The getModel() call runs only
    // then, so it does not make the model early.
    QObject::connect(&announcements, &OrvaneAppAnnouncements::becameNotificationDelegate, [this] {
        steps.append(delegate->getModel().isStarted() ? u"announcements after start"_s : u"announcements"_s);
    });
    QObject::connect(&delegate->broadcast(), &MacTimerBroadcast::attached, [this] {
        steps.append(announcements.isNotificationDelegate() && !updater ? u"attach before the updater"_s : u"attach"_s);
    });
    EXPECT_FALSE(delegate->hasModel());

    delegate->applicationDidFinishLaunching();

    EXPECT_EQ(steps, (QStringList {u"announcements after start"_s, u"attach before the updater"_s}));
    ASSERT_TRUE(updater);
    EXPECT_TRUE(updater->isStarted());
    const auto &attachment = delegate->broadcast().attachment();
    ASSERT_TRUE(attachment);
    // Compared by address: sharing has to work on the model's own store and timers, not on copies.
    // Being attached is not yet sharing, as sharing() stays false below.
    EXPECT_EQ(attachment->store, &delegate->getModel().store());
    EXPECT_EQ(attachment->localTimers, &delegate->getModel().localTimers());
    EXPECT_EQ(attachment->port, std::nullopt);
    EXPECT_TRUE(attachment->advertise);
    EXPECT_FALSE(delegate->broadcast().sharing());
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(Delegate, PushCallbacksGoToTheAnnouncementsAndAFailureWhileOffChangesNothing)
{
    launch();
    EXPECT_TRUE(announcements.isNotificationDelegate());
    // Off: a failed registration changes nothing.
    delegate->didFailToRegisterForRemoteNotifications();
    EXPECT_EQ(announcements.status(), QString());

    // On: activation registers again, a failure ends it, a token is posted to the service.
    announcements.enable();
    drainEvents();
    ASSERT_TRUE(announcements.enabled());
    announcements.failRegistration();
    // The failure ended the registration begun by enable(), so this activation asks a second time,
    // which makes tokenRequests 2.
    delegate->applicationDidBecomeActive();
    drainEvents();
    EXPECT_EQ(push.tokenRequests, 2);
    EXPECT_EQ(announcements.status(), OrvaneAppAnnouncements::Status::connecting);
    delegate->didFailToRegisterForRemoteNotifications();
    EXPECT_EQ(announcements.status(), OrvaneAppAnnouncements::Status::registrationFailed);
    EXPECT_FALSE(announcements.busy());
    // The push layer's own reason is shown as it is.
    delegate->applicationDidBecomeActive();
    drainEvents();
    delegate->didFailToRegisterForRemoteNotifications(u"There is no push notification service on Linux."_s);
    EXPECT_EQ(announcements.status(), u"There is no push notification service on Linux."_s);
    // Two raw bytes stand in for a device token. The fixture's service is a closed port, so the
    // post fails, and couldNotConnect shows that it was tried.
    delegate->didRegisterForRemoteNotifications("\x01\xab"_ba);
    ASSERT_TRUE(processEventsUntil([this] { return !announcements.busy(); }));
    EXPECT_EQ(announcements.status(), OrvaneAppAnnouncements::Status::couldNotConnect);
}

// The quit has a part that runs inside applicationShouldTerminate(), which shuts sharing down, and
// a part that finishes through the event loop. The log tells them apart, because it is read once
// before any event is processed.
TEST_F(Delegate, QuitStopsSharingAtOnceThenDeactivatesTheStoreThenSyncsThenEnds)
{
    launchWithReading();
    QObject::connect(&delegate->broadcast(), &MacTimerBroadcast::shutDown,
        [this] { steps.append(storeIsActive() ? u"shutdown, store active"_s : u"shutdown"_s); });

    delegate->applicationShouldTerminate();
    // value(0) gives an empty string when nothing was logged, so a missing step fails the
    // comparison instead of reading past the end of the list.
    EXPECT_EQ(steps.value(0), u"shutdown, store active"_s) << "sharing stops before the quit task returns";
    ASSERT_TRUE(waitForTermination());

    // The plain "sync" matters: the fixture would log "sync, store active" if the defaults were
    // synced before the store was deactivated.
    EXPECT_EQ(steps, (QStringList {u"shutdown, store active"_s, u"sync"_s, u"end"_s}));
    EXPECT_FALSE(delegate->getModel().store().isActive());

    // A second request while (or after) the quit runs starts nothing.
    delegate->applicationShouldTerminate();
    // Gives a wrongly started second quit the chance to finish, which would raise terminations to
    // 2.
    drainEvents();
    EXPECT_EQ(terminations, 1);
}

// The quit makes the model if there is none yet, but does not start it, so the usual sync and end
// follow with an inactive store.
TEST_F(Delegate, QuitBeforeTheModelExistedMakesItAndEndsAndALaterLaunchStartsNothing)
{
    makeDelegate();
    delegate->applicationShouldTerminate();
    ASSERT_TRUE(waitForTermination());
    EXPECT_TRUE(delegate->hasModel());
    EXPECT_EQ(steps, (QStringList {u"sync"_s, u"end"_s}));

    // A launch arriving after the quit must start nothing, since a further quit request does
    // nothing and so could not stop it again.
    delegate->applicationDidFinishLaunching();
    EXPECT_FALSE(delegate->getModel().isStarted());
    EXPECT_FALSE(delegate->getModel().store().isActive());
    EXPECT_FALSE(delegate->broadcast().attachment());
}

TEST_F(Delegate, QuitWhileSendingTheStageMessagePutsTheOperatorsMessageBackAndEndsTheWatchdogCleanly)
{
    FakeProPresenter proPresenter;
    proPresenter.setMessage(u"Welcome"_s);
    VeltraneMacModel &m = launchSendingStageMessage(proPresenter);
    // Proves that sending had replaced the operator's text; otherwise finding "Welcome" at the end
    // would say nothing about it being put back.
    ASSERT_NE(proPresenter.message(), u"Welcome"_s);
    QString messageAtTheEnd;
    // The message is read at the very moment the delegate reports that it is ready, because the
    // process may end from then on. A check after the wait would also accept a message restored
    // too late.
    QObject::connect(delegate.get(), &VeltraneMacDelegate::terminationReady, delegate.get(),
        [&] { messageAtTheEnd = proPresenter.message(); });

    delegate->applicationShouldTerminate();
    ASSERT_TRUE(waitForTermination());

    EXPECT_EQ(messageAtTheEnd, u"Welcome"_s);
    EXPECT_EQ(m.output().state(), State::stopped);
    EXPECT_FALSE(m.guardian().isSessionOpen());
    // Polled instead of checked once, so a last pulse that shows up only after terminationReady
    // still counts.
    ASSERT_TRUE(processEventsUntil([&] {
        const QList<QJsonObject> pulses = watchdogPulses();
        return !pulses.isEmpty() && pulses.last().value(u"clean"_s).toBool();
    })) << "the last pulse ends the watchdog cleanly";
    EXPECT_EQ(steps, (QStringList {u"sync"_s, u"end"_s}));
}

TEST_F(Delegate, QuitWhileSendingHTMLEndsOnlyHTMLSending)
{
    VeltraneMacModel &m = launchSendingHTML();
    // Collects each state change during the quit, so an empty list rules out even a brief pass
    // through another state, which the final idle check alone would miss.
    QList<State> publisherStates;
    QObject::connect(&m.output(), &StageMessagePublisher::stateChanged,
        [&publisherStates](State state) { publisherStates.append(state); });

    delegate->applicationShouldTerminate();
    ASSERT_TRUE(waitForTermination());

    EXPECT_FALSE(m.htmlSending());
    EXPECT_TRUE(publisherStates.isEmpty());
    EXPECT_EQ(m.output().state(), State::idle);
    EXPECT_FALSE(m.guardian().isSessionOpen());
    // The guardian session and the watchdog belong to stage message sending, so HTML sending must
    // leave no pulse, not even a clean last one.
    EXPECT_TRUE(watchdogPulses().isEmpty());
    EXPECT_FALSE(m.store().isActive());
}

TEST_F(Delegate, SignalsAndQtsOwnQuitRunTheOneQuit)
{
    launch();
    QuitRequests requests;
    // Must be an ASSERT before the first kill(): without a handler, the default action of SIGTERM
    // would end the whole test process.
    ASSERT_TRUE(requests.handlesSignals());
    QObject::connect(
        &requests, &QuitRequests::quitRequested, delegate.get(), &VeltraneMacDelegate::applicationShouldTerminate);

    // Four requests reach the one quit: SIGTERM, SIGHUP and Qt's event before it ends, and SIGINT
    // after it. Only the first may have an effect, hence one termination and one sync.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    QEvent quit(QEvent::Quit);
    // A true result means the event was taken. Left to the application, it could end the event
    // loop before the quit's steps were through.
    EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit)) << "Qt's quit is held back";
    ASSERT_TRUE(waitForTermination());
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    drainEvents();

    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(steps, (QStringList {u"sync"_s, u"end"_s}));
}

TEST_F(Delegate, ARelaunchGoesAheadAtOnceWhenNothingIsSent)
{
    launchWithReading();
    int relaunches = 0;
    // False tells the caller to go ahead itself. The callback is then not kept, and calling it as
    // well would relaunch twice.
    EXPECT_FALSE(delegate->postponeRelaunchWhileSending([&relaunches] { ++relaunches; }));
    drainEvents();
    EXPECT_FALSE(delegate->isRelaunchPostponed());
    EXPECT_EQ(relaunches, 0) << "the updater relaunches by itself";
}

TEST_F(Delegate, ARelaunchWaitsForStopSendingAndTheNewestRequestWins)
{
    FakeProPresenter proPresenter;
    VeltraneMacModel &m = launchSendingStageMessage(proPresenter);
    int first = 0;
    int second = 0;
    // Both requests are postponed, but one callback is held at a time: the second replaces the
    // first, which is then never called.
    EXPECT_TRUE(delegate->postponeRelaunch([&first] { ++first; }));
    EXPECT_TRUE(delegate->postponeRelaunch([&second] { ++second; }));
    drainEvents();
    // Time passing while sending goes on must not release the relaunch; the end of sending does.
    clock.advance(Duration(2));
    drainEvents();
    EXPECT_EQ(second, 0);

    runCoroutine(m.stopSending());
    drainEvents();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(delegate->isRelaunchPostponed());

    // Later changes call nothing more.
    runCoroutine(m.sendToStage());
    // A second round of sending and stopping shows that the callback was dropped once called, so
    // second stays at 1.
    runCoroutine(m.stopSending());
    drainEvents();
    EXPECT_EQ(second, 1);
}

TEST_F(Delegate, ARelaunchGoesAheadWhenAFailureEndsSending)
{
    FakeProPresenter proPresenter;
    VeltraneMacModel &m = launchSendingStageMessage(proPresenter);
    int relaunches = 0;
    EXPECT_TRUE(delegate->postponeRelaunch([&relaunches] { ++relaunches; }));
    drainEvents();

    // The refusal takes effect at the next write. The changed reading and the advanced clock bring
    // that write about, and its failure ends sending without stopSending().
    proPresenter.refuse("PUT", "/v1/stage/message", 500, 100);
    deliver(source, u"walk-in"_s, 200);
    clock.advance(Duration(0.5));
    ASSERT_TRUE(processEventsUntil([&] { return m.output().state() == State::failed; }));
    drainEvents();
    EXPECT_EQ(relaunches, 1);
}

// Covers the gap between the postponement and the first event delivered after it: sending is
// already over by then, so a relaunch that waited for one more change would never come.
TEST_F(Delegate, ARelaunchGoesAheadOnTheFirstDeliveryWhenSendingEndedSinceTheQuestion)
{
    VeltraneMacModel &m = launchSendingHTML();
    int relaunches = 0;
    EXPECT_TRUE(delegate->postponeRelaunch([&relaunches] { ++relaunches; }));
    // HTML sending ends without waiting, before the event loop delivers anything.
    runCoroutine(m.stopSending());
    EXPECT_EQ(relaunches, 0) << "never inside the question or the change";
    drainEvents();
    EXPECT_EQ(relaunches, 1);
}

} // namespace
