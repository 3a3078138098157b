/*
 * Builds and connects the services behind the main window: settings, built-in timers, the two
 * accounts, the source store and the stage sender. The constructor makes them in dependency order,
 * start() restores the sign-ins and sets them running, and the destructor takes the store and the
 * sender down first. Countdowns are looked up by id in one place, snapshotForTimer, which serves
 * the sender, the overlay and the checks before sending. Selecting, editing and removing all
 * depend on whether a countdown is being sent or the stage is being checked, so these methods ask
 * that first.
 */
#include "VeltraneMac/VeltraneMacModel.h"

#include "VeltraneMac/FailureText.h"
#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/MacSlideCueModel.h"
#include "model/MacTimerCredentials.h"
#include "model/SharedTimerError.h"
#include "planningcenter/MacPlanningCenterCredentials.h"
#include "planningcenter/MigrateToUpcomingPlans.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterClient.h"
#include "planningcenter/PlanningCenterOAuthConfiguration.h"
#include "planningcenter/PlanningCenterURLTransport.h"
#include "platform/ApplicationActivity.h"
#include "platform/SettingsStore.h"
#include "platform/UUIDText.h"
#include "platform/WakeMonitor.h"
#include "resi/MacResiCredentials.h"
#include "resi/ResiStudioAccount.h"
#include "stage/MacStageOverlay.h"
#include "stage/message/StageMessageHTTP.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Until the account has read its saved sign-in, the store holds its sources as connecting: read
// before, they would fail as signed out.
template <typename Account>
QMetaObject::Connection awaitRestore(
    TimerStore &store, Account &account, SharedTimerProvider provider, QObject *context)
{
    // The empty connection returned here lands in m_observations too; disconnecting it later does
    // nothing.
    if (account.hasRestored())
        return {};
    store.awaitSignIn(provider);
    // The lambda keeps a bare pointer to the store, so this connection has to be cut before the
    // store is destroyed, as the destructor does.
    return QObject::connect(
        &account, &Account::restored, context, [store = &store, provider] { store->endAwaitingSignIn(provider); });
}

} // namespace

VeltraneMacModel::VeltraneMacModel(Environment environment, QObject *parent)
    : QObject(parent)
    , m_clockAndBudgets(environment.clockAndBudgets)
    , m_defaults(environment.defaults)
    , m_keychain(std::move(environment.keychain))
    , m_wakeMonitor(environment.wakeMonitor)
    , m_applicationActivity(environment.applicationActivity)
    , m_settings(std::make_unique<MacStageSettings>(environment.defaults))
{
    // The sender comes before the built-in timers and the store, which its snapshot callback
    // reads; the callback must not run until both exist below.
    Clock &clock = m_clockAndBudgets.clock;
    // The model owns the sender, which reaches the snapshots only while it exists.
    m_sending = std::make_unique<MacStageSending>(
        clock, environment.keepAwake, *m_settings,
        [this](const QString &id, Date now) { return snapshotForTimer(id, now); }, environment.watchdogPath,
        environment.makeOverlay, environment.makeTimerDisplay);
    m_observations.append(QObject::connect(m_sending.get(), &MacStageSending::htmlSendingChanged, this,
        [this] { announce(&VeltraneMacModel::htmlSendingChanged); }));
    m_observations.append(QObject::connect(
        m_sending.get(), &MacStageSending::sendingStateApplied, this, &VeltraneMacModel::sendingStateApplied));

    m_defaults.observeSaving(*this, [this] { announce(&VeltraneMacModel::settingsUnsavedChanged); });
    m_localTimers = std::make_unique<MacLocalTimers>(m_defaults);

    // Before the store exists, so that it loads the rewritten library.
    try {
        // A failed migration does not stop construction: its text is kept in m_continuityError and
        // the store is still made afterwards.
        migrateToUpcomingPlans(m_defaults);
    } catch (const std::exception &error) {
        // The encoder's own error reads as the storage failure.
        m_continuityError
            = continuityErrorPrefix + failureText(error, SharedTimerError::description(SharedTimerError::storage));
    }

    std::shared_ptr<PlanningCenterTransport> planningCenterTransport = std::move(environment.planningCenterTransport);
    if (!planningCenterTransport)
        planningCenterTransport = std::make_shared<PlanningCenterURLTransport>(clock);
    // The argument of value_or is evaluated in either case, so readPlanningCenterClientID() runs
    // even when the environment names a client ID.
    m_account = std::make_unique<PlanningCenterAccount>(
        PlanningCenterOAuthConfiguration {environment.planningCenterClientID.value_or(readPlanningCenterClientID())},
        std::make_shared<MacPlanningCenterCredentials>(m_keychain), std::move(planningCenterTransport), clock);
    m_resi = std::make_unique<ResiStudioAccount>(std::make_shared<MacResiCredentials>(m_keychain), m_clockAndBudgets);
    m_secrets = std::make_unique<MacTimerCredentials>(m_keychain);

    m_makePlanningCenterClient = std::move(environment.makePlanningCenterClient);
    if (!m_makePlanningCenterClient)
        m_makePlanningCenterClient = MacConnectionFactory::defaultClientMaker(m_clockAndBudgets);
    TimerConnectionFactory factory = std::move(environment.connectionFactory);
    // Both accounts and the secret store must exist by now, because the default factory is handed
    // references and pointers to them.
    if (!factory) {
        // Captures the two accounts and the services, not the model.
        factory = MacConnectionFactory::forAccounts(
            *m_account, *m_resi, {m_secrets.get(), &clock, &m_clockAndBudgets.shared, m_makePlanningCenterClient});
    }
    // The last argument makes clients for service type names. It holds a bare account pointer and
    // a copy of the maker, so the store must not outlive the account.
    m_store = std::make_unique<TimerStore>(m_defaults, *m_secrets, std::move(factory), clock,
        std::move(environment.networkMonitors), std::move(environment.interfaces), *m_account,
        [account = m_account.get(), make = m_makePlanningCenterClient] {
            return std::shared_ptr<PlanningCenterServiceTypeSource>(make(*account));
        });
    m_observations.append(awaitRestore(*m_store, *m_account, SharedTimerProvider::planningCenter, this));
    m_observations.append(awaitRestore(*m_store, *m_resi, SharedTimerProvider::resi, this));
}

VeltraneMacModel::~VeltraneMacModel()
{
    // Observers go first, so that nothing the members emit while they are torn down reaches a
    // model that is half gone.
    for (const QMetaObject::Connection &observation : std::as_const(m_observations))
        QObject::disconnect(observation);
    if (m_serviceNamesRefresh)
        m_serviceNamesRefresh->cancel();
    if (m_slideCueTask)
        m_slideCueTask->cancel();
    // The store's connections hold the accounts and the secret store: it goes first. The
    // sender's publisher reads the store's snapshots: it goes next.
    m_store.reset();
    m_sending.reset();
}

void VeltraneMacModel::announce(void (VeltraneMacModel::*signal)())
{
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

// MARK: Start and observers

void VeltraneMacModel::start()
{
    if (m_started)
        return;
    // Set before the steps below, so a start() called from within one of them returns at once.
    m_started = true;

    // Both restores are requested before the store becomes active. A restore still running then is
    // covered by the hold that awaitRestore placed on that provider.
    m_account->restoreSavedCredential();
    m_resi->restoreSavedCredential();
    m_store->setActive(true);

    const QPointer<VeltraneMacModel> self(this);
    MacStageOverlay &overlay = m_sending->stageOverlay();
    overlay.setSnapshot([self](bool isPreview) { return makeOverlaySnapshot(self, isPreview); });
    m_observations.append(
        QObject::connect(&overlay, &MacStageOverlay::changed, this, &VeltraneMacModel::forwardOverlayChange));
    m_sending->start();
    // Starting the sender may run code that destroys the model; the members are not touched again
    // if it did.
    if (!self)
        return;

    // The account announces every change; only a new revision is a change of the sign-in.
    m_observations.append(QObject::connect(
        m_account.get(), &PlanningCenterAccount::changed, this, [this, seen = m_account->revision()]() mutable {
            // `seen` starts at the revision current when connecting. With 4 seen, an announcement
            // at revision 4 is dropped; one at 5 is handled once and becomes the new mark.
            if (m_account->revision() == seen)
                return;
            seen = m_account->revision();
            planningCenterAccountChanged();
        }));
    m_observations.append(QObject::connect(
        m_resi.get(), &ResiStudioAccount::revisionChanged, this, &VeltraneMacModel::resiAccountChanged));
    m_observations.append(QObject::connect(
        &m_applicationActivity, &ApplicationActivity::becameActive, this, &VeltraneMacModel::appBecameActive));
    m_observations.append(
        QObject::connect(&m_wakeMonitor, &WakeMonitor::woke, this, [this] { reconnectAfterWake(true); }));

    refreshServiceNames();
}

std::optional<WatchTimerSnapshot> VeltraneMacModel::snapshotForTimer(const QString &id, Date now) const
{
    // Built-in timers are asked first and computed for `now`; for other ids the store gives the
    // snapshot it holds, whatever `now` is.
    if (const std::optional<MacLocalTimer> local = m_localTimers->timer(id))
        return m_localTimers->snapshot(*local, now);
    return m_store->snapshot(id);
}

std::pair<StageOverlayClock, StageOverlayStyle> VeltraneMacModel::makeOverlaySnapshot(
    QPointer<VeltraneMacModel> model, bool isPreview)
{
    if (!model)
        return {StageOverlayClock::hidden(), StageOverlayStyle()};
    const StageOverlayStyle style = model->stageOverlayStyle();
    // A preview of a sample ignores the countdowns and shows even when nothing is sent. A preview
    // of the selected countdown skips the sending check and shares the lookup below with the real
    // output.
    if (isPreview) {
        if (model->m_overlayPreview != StageOverlayClock::Preview::selected)
            return {*StageOverlayClock::makeSampleClock(model->m_overlayPreview), style};
    } else if (!model->htmlSending()) {
        return {StageOverlayClock::hidden(), style};
    }
    Clock &clock = model->m_clockAndBudgets.clock;
    const std::optional<WatchTimerSnapshot> snapshot = model->snapshotForTimer(model->selected(), clock.now());
    return {StageOverlayClock::makeFromSnapshot(snapshot, clock.now(), style.lowTimeSeconds), style};
}

void VeltraneMacModel::forwardOverlayChange()
{
    Q_EMIT changed();
}

void VeltraneMacModel::planningCenterAccountChanged()
{
    // The store learns of the sign-in before the names are fetched, so the refresh runs against
    // the new state.
    m_store->applyPlanningCenterSignIn(m_account->signedIn());
    refreshServiceNames();
}

void VeltraneMacModel::resiAccountChanged()
{
    m_store->applyResiSignIn(m_resi->customerID().has_value());
}

void VeltraneMacModel::appBecameActive()
{
    if (m_started)
        m_account->restoreSavedCredential();
}

void VeltraneMacModel::reconnectAfterWake(bool reconnect)
{
    if (!m_started)
        return;
    m_account->restoreSavedCredential();
    // With `reconnect` false the call ends after the restore; signed out, there is nothing to
    // reconnect with.
    if (!reconnect || !m_account->signedIn())
        return;
    for (const SharedTimerSource &source : m_store->sources()) {
        // Asked again for each source, so that a store deactivated partway through gets no further
        // reconnects.
        if (!m_store->isActive())
            return;
        // reconnectSource finds the source again by its id and forgets its last watch read.
        if (source.provider == SharedTimerProvider::planningCenter)
            m_store->reconnectSource(source.id);
    }
}

void VeltraneMacModel::refreshServiceNames()
{
    // A newer refresh replaces the running one, so an account change during a fetch does not leave
    // two running.
    if (m_serviceNamesRefresh)
        m_serviceNamesRefresh->cancel();
    // The store makes the client through the maker it was given.
    m_serviceNamesRefresh = SharedTask<void>::start(
        [self = QPointer<VeltraneMacModel>(this)](CancellationToken token) -> QCoro::Task<void> {
            if (self)
                co_await self->m_store->refreshServiceTypeNames(false, token);
        });
}

// MARK: Sending and selection

void VeltraneMacModel::observeOverlayDesign(QObject &context, std::function<void()> changed)
{
    // Before start() the model does not forward the overlay server's changes yet.
    connect(this, &VeltraneMacModel::changed, &context, changed);
    // Once started, one overlay change calls `changed` twice, directly and through the model's own
    // signal, so the callback must bear repetition.
    connect(&m_sending->output(), &StageMessagePublisher::stateChanged, &context, changed);
    connect(&m_sending->stageOverlay(), &MacStageOverlay::changed, &context, changed);
}

bool VeltraneMacModel::hasCurrentReading(const QString &id) const
{
    const Date now = m_clockAndBudgets.clock.now();
    const std::optional<WatchTimerSnapshot> snapshot = snapshotForTimer(id, now);
    // The snapshot and its freshness are judged by the same `now`, so a built-in timer cannot age
    // between the two steps.
    return snapshot && snapshot->isValid() && snapshot->seconds && snapshot->isFresh(now);
}

bool VeltraneMacModel::canSend() const
{
    // An open source edit blocks sending just as a running send or stage check does.
    if (m_editingSource || isSending() || isCheckingProPresenter())
        return false;
    if (!hasCurrentReading(selected()))
        return false;
    return m_sending->isReadyToSend();
}

void VeltraneMacModel::selectTimer(const QString &id)
{
    if (id == selected())
        return;
    if (isCheckingProPresenter())
        return;
    // During sending, a timer without a current reading is refused with an error and the old
    // selection stays.
    if (isSending() && !hasCurrentReading(id)) {
        setStageSwitchError(noCurrentReadingText);
        return;
    }
    setStageSwitchError(std::nullopt);
    setSelected(id);
}

bool VeltraneMacModel::canChangeTimer(const QString &id) const
{
    if (isCheckingProPresenter())
        return false;
    if (!isSending())
        return true;
    if (id == selected())
        return false;
    // The selected timer and the one on stage can differ. With A selected and B on stage, A and B
    // are both locked while C may change; with no stage timer, only A is.
    const std::optional<QString> onStage = stageTimerID();
    return !onStage || id != *onStage;
}

bool VeltraneMacModel::removeCountdown(const QString &id)
{
    if (!canChangeTimer(id))
        return false;
    const bool removed = m_localTimers->timer(id) ? m_localTimers->remove(id) : m_store->removeTimer(id);
    if (!removed)
        return false;
    // While sending, canChangeTimer has already refused the selected timer, so selectTimer's
    // reading check does not stand in the way of this clearing.
    if (selected() == id)
        selectTimer(QString());
    return true;
}

QCoro::Task<bool> VeltraneMacModel::removeSource(QUuid sourceID)
{
    if (isSending() || isCheckingProPresenter())
        co_return false;
    const QPointer<VeltraneMacModel> self(this);
    bool removed = false;
    try {
        // Cancellation counts as not removed; other exceptions pass on to whoever awaits this.
        removed = co_await m_store->removeSource(sourceID);
    } catch (const Cancelled &) {
        co_return false;
    }
    // The model may be gone after the wait, so `self` is tested before any member is used.
    if (!self || !removed)
        co_return false;
    // Countdown ids begin with their source's UUID text and a colon, so this clears a selection
    // that belonged to the removed source.
    if (self->selected().startsWith(uuidText(sourceID) + u':'))
        self->selectTimer(QString());
    co_return true;
}

QCoro::Task<void> VeltraneMacModel::sendToStage()
{
    // A refused send ends here and leaves the stored sending settings as they were.
    if (!canSend())
        co_return;
    m_settings->storeSending();
    co_await m_sending->send();
}

void VeltraneMacModel::sendingStateApplied(bool anythingSending)
{
    // Changing the cue status can notify listeners that destroy the model, so it is checked again
    // before the error is cleared.
    const QPointer<VeltraneMacModel> self(this);
    setSlideCueFollowing(anythingSending);
    if (self && !anythingSending)
        setStageSwitchError(std::nullopt);
}

void VeltraneMacModel::setSlideCueFollowing(bool active)
{
    // A running loop is ended even when following goes on, so each call begins afresh with one
    // loop at most.
    if (m_slideCueTask) {
        m_slideCueTask->cancel();
        m_slideCueTask.reset();
    }
    setSlideCueStatus(std::nullopt);
    if (!active || !followSlideCues())
        return;
    const std::shared_ptr<StageMessageHTTP> client = m_sending->makeProPresenterClient();
    // Without a client the status stays empty, because nothing is being watched.
    if (!client)
        return;
    setSlideCueStatus(u"Watching for slide cues"_s);
    // The cue titles are copied when the loop starts; a later change reaches it only when
    // following is set again.
    m_slideCueTask = SharedTask<void>::start(
        [client, resiTitle = resiCueTitle(), planningCenterTitle = planningCenterCueTitle(),
            model = MacSlideCueModel::access(this), clock = &m_clockAndBudgets.clock](CancellationToken token) {
            return runSlideCueLoop(client, resiTitle, planningCenterTitle, model, *clock, token);
        });
}

} // namespace veltrane
