#include "VeltraneMac/VeltraneMacModel.h"

#include "VeltraneMac/FailureText.h"
#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/MacSlideCueModel.h"
#include "model/MacTimerCredentials.h"
#include "model/SharedTimerError.h"
#include "model/TimerHTTP.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "network/CompanionTimerReader.h"
#include "planningcenter/MacPlanningCenterCredentials.h"
#include "planningcenter/MigrateToUpcomingPlans.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterClient.h"
#include "planningcenter/PlanningCenterOAuthConfiguration.h"
#include "planningcenter/PlanningCenterURLTransport.h"
#include "platform/ApplicationActivity.h"
#include "platform/DescribedError.h"
#include "platform/Json.h"
#include "platform/KeepAwake.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"
#include "platform/WakeMonitor.h"
#include "readers/LiveTimerConnection.h"
#include "readers/ProviderConnection.h"
#include "resi/MacResiCredentials.h"
#include "resi/ResiStudioAccount.h"
#include "resi/ResiStudioClient.h"
#include "stage/MacStageOverlay.h"
#include "stage/StageMessageGuardian.h"
#include "stage/TimerDisplay.h"
#include "stage/message/StageMessageError.h"
#include "stage/message/StageMessageHTTP.h"
#include "stage/overlay/MacStageOverlayServer.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

StageOverlayStyle storedOverlayStyle(const SettingsStore &defaults)
{
    const std::optional<QByteArray> data = defaults.data(VeltraneMacModel::Keys::overlayStyle);
    if (!data)
        return StageOverlayStyle();
    try {
        return StageOverlayStyle::fromJSON(json::parse(*data));
    } catch (const json::DecodingError &) {
        return StageOverlayStyle();
    }
}

// The stored access key when it is a UUID in either letter case, else a new one; stored back in
// upper case every time.
QString overlayAccessKey(SettingsStore &defaults)
{
    const std::optional<QString> stored = defaults.string(VeltraneMacModel::Keys::overlayAccessKey);
    const std::optional<QUuid> parsed = stored ? parseUUID(*stored) : std::nullopt;
    const QString key = uuidText(parsed ? *parsed : QUuid::createUuid());
    defaults.setString(VeltraneMacModel::Keys::overlayAccessKey, key);
    return key.toLower();
}

} // namespace

VeltraneMacModel::VeltraneMacModel(Environment environment, QObject *parent)
    : QObject(parent)
    , m_clockAndBudgets(environment.clockAndBudgets)
    , m_defaults(environment.defaults)
    , m_keychain(std::move(environment.keychain))
    , m_keepAwake(environment.keepAwake)
    , m_wakeMonitor(environment.wakeMonitor)
    , m_applicationActivity(environment.applicationActivity)
{
    Clock &clock = m_clockAndBudgets.clock;
    m_output = std::make_unique<StageMessagePublisher>(clock);

    m_stageOutputMode
        = m_defaults.string(Keys::output) == u"html"_s ? MacStageOutput::html : MacStageOutput::stageMessage;
    m_stageOverlayStyle = storedOverlayStyle(m_defaults);
    m_overlayNetworkAccess = m_defaults.boolean(Keys::overlayNetworkAccess).value_or(false);

    if (environment.makeTimerDisplay)
        m_timerDisplay = environment.makeTimerDisplay(clock);
    else
        m_timerDisplay = std::make_unique<TimerDisplayStandIn>();
    m_guardian = std::make_unique<StageMessageGuardian>(environment.watchdogPath);

    m_followSlideCues = m_defaults.boolean(Keys::followSlideCues).value_or(false);
    m_resiCueSource = m_defaults.string(Keys::resiCueSource).value_or(QString());
    m_planningCenterCueSource = m_defaults.string(Keys::planningCenterCueSource).value_or(QString());
    m_resiCueTitle = m_defaults.string(Keys::resiCueTitle).value_or(defaultResiCueTitle);
    m_planningCenterCueTitle = m_defaults.string(Keys::planningCenterCueTitle).value_or(defaultPlanningCenterCueTitle);
    m_selected = m_defaults.string(Keys::selected).value_or(QString());
    m_port = m_defaults.string(Keys::port).value_or(defaultPort);
    m_stageMessageFormat = StageMessageText::storedFormat(m_defaults.string(Keys::messageFormat));

    const QString accessKey = overlayAccessKey(m_defaults);
    if (environment.makeOverlay)
        m_stageOverlay = environment.makeOverlay(accessKey);
    else
        m_stageOverlay = std::make_unique<MacStageOverlayServer>(accessKey, clock);

    m_localTimers = std::make_unique<MacLocalTimers>(m_defaults);

    // Before the store exists, so that it loads the rewritten library.
    try {
        migrateToUpcomingPlans(m_defaults);
    } catch (const std::exception &error) {
        // The encoder's own error reads as the storage failure.
        m_continuityError
            = continuityErrorPrefix + failureText(error, SharedTimerError::description(SharedTimerError::storage));
    }

    std::shared_ptr<PlanningCenterTransport> planningCenterTransport = std::move(environment.planningCenterTransport);
    if (!planningCenterTransport)
        planningCenterTransport = std::make_shared<PlanningCenterURLTransport>(clock);
    m_account = std::make_unique<PlanningCenterAccount>(
        PlanningCenterOAuthConfiguration {environment.planningCenterClientID.value_or(readPlanningCenterClientID())},
        std::make_shared<MacPlanningCenterCredentials>(m_keychain), std::move(planningCenterTransport), clock);
    m_resi = std::make_unique<ResiStudioAccount>(std::make_shared<MacResiCredentials>(m_keychain), m_clockAndBudgets);
    m_secrets = std::make_unique<MacTimerCredentials>(m_keychain);

    m_makePlanningCenterClient = std::move(environment.makePlanningCenterClient);
    if (!m_makePlanningCenterClient) {
        m_makePlanningCenterClient
            = [budget = &m_clockAndBudgets.planningCenter, &clock](PlanningCenterAccount &account) {
                  return std::make_shared<PlanningCenterClient>(account, *budget, clock);
              };
    }
    TimerConnectionFactory factory = std::move(environment.connectionFactory);
    if (!factory) {
        // Captures the two accounts and the services, not the model.
        factory = [account = m_account.get(), resi = m_resi.get(),
                      services = ConnectionServices {m_secrets.get(), &clock, &m_clockAndBudgets.shared,
                          m_makePlanningCenterClient}](
                      const SharedTimerSource &source) { return makeConnection(source, *account, *resi, services); };
    }
    m_store = std::make_unique<TimerStore>(m_defaults, *m_secrets, std::move(factory), clock,
        std::move(environment.networkMonitors), std::move(environment.interfaces), *m_account,
        [account = m_account.get(), make = m_makePlanningCenterClient] {
            return std::shared_ptr<PlanningCenterServiceTypeSource>(make(*account));
        });
}

VeltraneMacModel::~VeltraneMacModel()
{
    for (const QMetaObject::Connection &observation : std::as_const(m_observations))
        QObject::disconnect(observation);
    if (m_serviceNamesRefresh)
        m_serviceNamesRefresh->cancel();
    if (m_slideCueTask)
        m_slideCueTask->cancel();
    if (m_activity)
        m_keepAwake.end();
    // The store's connections hold the accounts and the secret store: it goes first. The
    // publisher's closures reach the guardian: it goes before the guardian.
    m_store.reset();
    m_output.reset();
}

void VeltraneMacModel::announce(void (VeltraneMacModel::*signal)())
{
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

// MARK: Settings

void VeltraneMacModel::setStageOutputMode(MacStageOutput mode)
{
    if (mode == m_stageOutputMode)
        return;
    m_stageOutputMode = mode;
    m_defaults.setString(Keys::output, rawValue(mode));
    if (m_started)
        applyOutputMode();
    announce(&VeltraneMacModel::stageOutputModeChanged);
}

void VeltraneMacModel::setStageOverlayStyle(const StageOverlayStyle &style)
{
    m_stageOverlayStyle = style;
    saveOverlayStyle();
    announce(&VeltraneMacModel::stageOverlayStyleChanged);
}

void VeltraneMacModel::saveOverlayStyle()
{
    QByteArray data;
    try {
        data = json::write(m_stageOverlayStyle.toJSON());
    } catch (const json::EncodingError &) {
        // The style stored before stays.
        return;
    }
    m_defaults.setData(Keys::overlayStyle, data);
}

void VeltraneMacModel::setOverlayNetworkAccess(bool allow)
{
    if (allow == m_overlayNetworkAccess)
        return;
    m_overlayNetworkAccess = allow;
    m_defaults.setBoolean(Keys::overlayNetworkAccess, allow);
    if (m_started)
        applyOutputMode();
    announce(&VeltraneMacModel::overlayNetworkAccessChanged);
}

void VeltraneMacModel::setOverlayPreview(StageOverlayClock::Preview preview)
{
    m_overlayPreview = preview;
    announce(&VeltraneMacModel::overlayPreviewChanged);
}

void VeltraneMacModel::setSlideCueStatus(const std::optional<QString> &status)
{
    if (status == m_slideCueStatus)
        return;
    m_slideCueStatus = status;
    announce(&VeltraneMacModel::slideCueStatusChanged);
}

void VeltraneMacModel::setFollowSlideCues(bool follow)
{
    m_followSlideCues = follow;
    m_defaults.setBoolean(Keys::followSlideCues, follow);
    announce(&VeltraneMacModel::followSlideCuesChanged);
    setSlideCueFollowing(isSending());
}

void VeltraneMacModel::setResiCueSource(const QString &sourceID)
{
    setStoredText(m_resiCueSource, Keys::resiCueSource, sourceID, &VeltraneMacModel::resiCueSourceChanged);
}

void VeltraneMacModel::setPlanningCenterCueSource(const QString &sourceID)
{
    setStoredText(m_planningCenterCueSource, Keys::planningCenterCueSource, sourceID,
        &VeltraneMacModel::planningCenterCueSourceChanged);
}

void VeltraneMacModel::setResiCueTitle(const QString &title)
{
    setStoredText(m_resiCueTitle, Keys::resiCueTitle, title, &VeltraneMacModel::resiCueTitleChanged);
}

void VeltraneMacModel::setPlanningCenterCueTitle(const QString &title)
{
    setStoredText(m_planningCenterCueTitle, Keys::planningCenterCueTitle, title,
        &VeltraneMacModel::planningCenterCueTitleChanged);
}

void VeltraneMacModel::setStoredText(
    QString &field, const QString &key, const QString &value, void (VeltraneMacModel::*signal)())
{
    field = value;
    m_defaults.setString(key, value);
    announce(signal);
}

void VeltraneMacModel::setEditingSource(bool editing)
{
    if (editing == m_editingSource)
        return;
    m_editingSource = editing;
    announce(&VeltraneMacModel::editingSourceChanged);
}

void VeltraneMacModel::setSelected(const QString &id)
{
    m_selected = id;
    if (id.toUtf8().size() <= storedSelectionByteLimit)
        m_defaults.setString(Keys::selected, id);
    announce(&VeltraneMacModel::selectedChanged);
}

void VeltraneMacModel::setPort(const QString &port)
{
    // Stored only when sending starts.
    m_port = port;
    announce(&VeltraneMacModel::portChanged);
}

void VeltraneMacModel::setStageMessageFormat(StageMessageText::Format format)
{
    m_stageMessageFormat = format;
    m_defaults.setString(Keys::messageFormat, rawValue(format));
    announce(&VeltraneMacModel::stageMessageFormatChanged);
}

void VeltraneMacModel::setHTMLSending(bool sending)
{
    m_htmlSending = sending;
    announce(&VeltraneMacModel::htmlSendingChanged);
}

void VeltraneMacModel::setStageSwitchError(const std::optional<QString> &text)
{
    if (text == m_stageSwitchError)
        return;
    m_stageSwitchError = text;
    announce(&VeltraneMacModel::stageSwitchErrorChanged);
}

// MARK: Start and observers

void VeltraneMacModel::start()
{
    if (m_started)
        return;
    m_started = true;

    m_account->restoreSavedCredential();
    m_resi->restoreSavedCredential();
    m_store->setActive(true);

    const QPointer<VeltraneMacModel> self(this);
    m_stageOverlay->setSnapshot([self](bool isPreview) { return makeOverlaySnapshot(self, isPreview); });
    m_observations.append(QObject::connect(
        m_stageOverlay.get(), &MacStageOverlay::changed, this, &VeltraneMacModel::forwardOverlayChange));
    m_observations.append(QObject::connect(
        m_stageOverlay.get(), &MacStageOverlay::errorChanged, this, &VeltraneMacModel::overlayErrorChanged));

    applyOutputMode();

    m_output->setSnapshot([self] { return selectedSnapshot(self); });
    m_output->setFormat([self] { return currentMessageFormat(self); });
    m_output->setHeartbeat([self](QString original, QString owned, std::optional<QString> pending) {
        sendPulse(self, std::move(original), std::move(owned), std::move(pending));
    });
    m_observations.append(QObject::connect(
        m_output.get(), &StageMessagePublisher::stateChanged, this, &VeltraneMacModel::publisherStateChanged));
    // The subscription of the platform this stands for delivers the current value at once.
    publisherStateChanged(m_output->state());

    // The account announces every change; only a new revision is a change of the sign-in.
    m_observations.append(QObject::connect(
        m_account.get(), &PlanningCenterAccount::changed, this, [this, seen = m_account->revision()]() mutable {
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

void VeltraneMacModel::applyOutputMode()
{
    if (m_stageOutputMode == MacStageOutput::html)
        m_stageOverlay->start(m_overlayNetworkAccess);
    else
        m_stageOverlay->stop();
}

std::optional<WatchTimerSnapshot> VeltraneMacModel::snapshotForTimer(const QString &id, Date now) const
{
    if (const std::optional<MacLocalTimer> local = m_localTimers->timer(id))
        return m_localTimers->snapshot(*local, now);
    return m_store->snapshot(id);
}

std::pair<StageOverlayClock, StageOverlayStyle> VeltraneMacModel::makeOverlaySnapshot(
    QPointer<VeltraneMacModel> model, bool isPreview)
{
    if (!model)
        return {StageOverlayClock::hidden(), StageOverlayStyle()};
    const StageOverlayStyle style = model->m_stageOverlayStyle;
    if (isPreview) {
        if (model->m_overlayPreview != StageOverlayClock::Preview::selected)
            return {*StageOverlayClock::makeSampleClock(model->m_overlayPreview), style};
    } else if (!model->m_htmlSending) {
        return {StageOverlayClock::hidden(), style};
    }
    Clock &clock = model->m_clockAndBudgets.clock;
    const std::optional<WatchTimerSnapshot> snapshot = model->snapshotForTimer(model->m_selected, clock.now());
    return {StageOverlayClock::makeFromSnapshot(snapshot, clock.now(), style.lowTimeSeconds), style};
}

std::optional<WatchTimerSnapshot> VeltraneMacModel::selectedSnapshot(QPointer<VeltraneMacModel> model)
{
    if (!model)
        return std::nullopt;
    return model->snapshotForTimer(model->m_selected, model->m_clockAndBudgets.clock.now());
}

StageMessageText::Format VeltraneMacModel::currentMessageFormat(QPointer<VeltraneMacModel> model)
{
    return model ? model->m_stageMessageFormat : StageMessageText::Format::countdown;
}

std::optional<qint64> VeltraneMacModel::portNumber(const QString &text)
{
    return parseDecimalInteger(text);
}

void VeltraneMacModel::sendPulse(
    QPointer<VeltraneMacModel> model, QString original, QString owned, std::optional<QString> pending)
{
    if (!model)
        throw StageMessageError(StageMessageError::port);
    const std::optional<qint64> port = portNumber(model->m_port);
    if (!port)
        throw StageMessageError(StageMessageError::port);
    model->m_guardian->send(*port, std::move(original), std::move(owned), std::move(pending));
}

void VeltraneMacModel::forwardOverlayChange()
{
    Q_EMIT changed();
}

void VeltraneMacModel::overlayErrorChanged(const std::optional<QString> &error)
{
    if (!error || !m_htmlSending)
        return;
    setHTMLSending(false);
    sendingStateChanged();
}

void VeltraneMacModel::planningCenterAccountChanged()
{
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
    if (!reconnect || !m_account->signedIn())
        return;
    for (const SharedTimerSource &source : m_store->sources()) {
        if (!m_store->isActive())
            return;
        // reconnectSource finds the source again by its id and forgets its last watch read.
        if (source.provider == SharedTimerProvider::planningCenter)
            m_store->reconnectSource(source.id);
    }
}

void VeltraneMacModel::refreshServiceNames()
{
    if (m_serviceNamesRefresh)
        m_serviceNamesRefresh->cancel();
    // The store makes the client through the maker it was given.
    m_serviceNamesRefresh = SharedTask<void>::start(
        [self = QPointer<VeltraneMacModel>(this)](CancellationToken token) -> QCoro::Task<void> {
            if (self)
                co_await self->m_store->refreshServiceTypeNames(false, token);
        });
}

std::shared_ptr<TimerConnection> VeltraneMacModel::makeConnection(const SharedTimerSource &source,
    PlanningCenterAccount &account, ResiStudioAccount &resi, const ConnectionServices &services)
{
    switch (source.provider) {
    case SharedTimerProvider::ontime:
    case SharedTimerProvider::stagetimer:
    case SharedTimerProvider::cueTimer:
    case SharedTimerProvider::capacitimer:
        return std::make_shared<LiveTimerConnection>(source, services.secrets,
            std::make_shared<TimerHTTP>(makeTimerSession(*services.clock), *services.budget), *services.clock);
    case SharedTimerProvider::planningCenter:
    case SharedTimerProvider::proPresenter:
    case SharedTimerProvider::companion:
    case SharedTimerProvider::resi:
    case SharedTimerProvider::sharedTimers:
        break;
    }
    std::shared_ptr<PlanningCenterClient> planning;
    if (services.makePlanningCenterClient)
        planning = services.makePlanningCenterClient(account);
    return std::make_shared<ProviderConnection>(source, services.secrets,
        std::make_shared<TimerReadHTTP>(makeTimerSession(*services.clock)), std::move(planning),
        std::make_shared<ResiStudioClient>(resi, *services.clock), companionReaderFactory(*services.clock),
        *services.clock);
}

// MARK: Sending and selection

bool VeltraneMacModel::isSending() const
{
    return m_htmlSending || m_output->state() == StageMessagePublisher::State::sending;
}

bool VeltraneMacModel::isCheckingProPresenter() const
{
    return m_output->state() == StageMessagePublisher::State::checking;
}

void VeltraneMacModel::observeOverlayDesign(QObject &context, std::function<void()> changed)
{
    // Before start() the model does not forward the overlay server's changes yet.
    connect(this, &VeltraneMacModel::changed, &context, changed);
    connect(m_output.get(), &StageMessagePublisher::stateChanged, &context, changed);
    connect(m_stageOverlay.get(), &MacStageOverlay::changed, &context, changed);
}

bool VeltraneMacModel::hasCurrentReading(const QString &id) const
{
    const Date now = m_clockAndBudgets.clock.now();
    const std::optional<WatchTimerSnapshot> snapshot = snapshotForTimer(id, now);
    return snapshot && snapshot->isValid() && snapshot->seconds && snapshot->isFresh(now);
}

std::optional<QString> VeltraneMacModel::stageTimerID() const
{
    if (m_htmlSending)
        return m_selected;
    return m_output->presentedTimerID();
}

QString VeltraneMacModel::stageStatusText() const
{
    if (m_stageOutputMode == MacStageOutput::stageMessage)
        return m_output->status();
    if (const std::optional<QString> error = m_stageOverlay->error())
        return *error;
    if (m_htmlSending)
        return u"Sending to HTML Overlay"_s;
    if (m_stageOverlay->ready())
        return u"HTML Overlay ready"_s;
    return u"Starting HTML Overlay\u2026"_s;
}

namespace {

bool isUsableSendingPort(const QString &text)
{
    const std::optional<qint64> port = VeltraneMacModel::portNumber(text);
    return port && *port >= 1 && *port <= 65535;
}

} // namespace

bool VeltraneMacModel::canSend() const
{
    if (m_editingSource || isSending() || m_output->state() == StageMessagePublisher::State::checking)
        return false;
    if (!hasCurrentReading(m_selected))
        return false;
    if (m_stageOutputMode == MacStageOutput::html) {
        if (!m_stageOverlay->ready())
            return false;
        // The slide cues are read from ProPresenter at that port.
        return !m_followSlideCues || isUsableSendingPort(m_port);
    }
    return isUsableSendingPort(m_port);
}

void VeltraneMacModel::selectTimer(const QString &id)
{
    if (id == m_selected)
        return;
    if (m_output->state() == StageMessagePublisher::State::checking)
        return;
    if (isSending() && !hasCurrentReading(id)) {
        setStageSwitchError(noCurrentReadingText);
        return;
    }
    setStageSwitchError(std::nullopt);
    setSelected(id);
}

bool VeltraneMacModel::canChangeTimer(const QString &id) const
{
    if (m_output->state() == StageMessagePublisher::State::checking)
        return false;
    if (!isSending())
        return true;
    if (id == m_selected)
        return false;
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
    if (m_selected == id)
        selectTimer(QString());
    return true;
}

QCoro::Task<bool> VeltraneMacModel::removeSource(QUuid sourceID)
{
    if (isSending() || m_output->state() == StageMessagePublisher::State::checking)
        co_return false;
    const QPointer<VeltraneMacModel> self(this);
    bool removed = false;
    try {
        removed = co_await m_store->removeSource(sourceID);
    } catch (const Cancelled &) {
        co_return false;
    }
    if (!self || !removed)
        co_return false;
    if (self->m_selected.startsWith(uuidText(sourceID) + u':'))
        self->selectTimer(QString());
    co_return true;
}

std::shared_ptr<StageMessageHTTP> VeltraneMacModel::makeProPresenterClient() const
{
    const std::optional<qint64> port = portNumber(m_port);
    if (!port)
        return nullptr;
    try {
        return std::make_shared<StageMessageHTTP>(*port, m_clockAndBudgets.clock);
    } catch (const StageMessageError &) {
        // Outside 1...65535.
        return nullptr;
    }
}

void VeltraneMacModel::storeSelected()
{
    m_defaults.setString(Keys::selected, m_selected);
}

QCoro::Task<void> VeltraneMacModel::sendToStage()
{
    if (!canSend())
        co_return;
    storeSelected();
    m_defaults.setString(Keys::port, m_port);

    if (m_stageOutputMode == MacStageOutput::html) {
        if (!m_htmlSending) {
            setHTMLSending(true);
            sendingStateChanged();
        }
        co_return;
    }

    const std::shared_ptr<StageMessageHTTP> transport = makeProPresenterClient();
    if (!transport)
        co_return;
    const QPointer<VeltraneMacModel> self(this);
    const quint64 run = ++m_stageRun;
    StageMessagePublisher *const publisher = m_output.get();
    co_await publisher->start(transport);
    // A stop or another start since then owns the watchdog.
    if (!self || m_stageRun != run)
        co_return;
    if (m_output->state() == StageMessagePublisher::State::failed)
        m_guardian->stop();
}

QCoro::Task<void> VeltraneMacModel::stopSending()
{
    if (m_htmlSending) {
        setHTMLSending(false);
        sendingStateChanged();
        co_return;
    }
    const QPointer<VeltraneMacModel> self(this);
    const quint64 run = ++m_stageRun;
    StageMessagePublisher *const publisher = m_output.get();
    co_await publisher->stop();
    if (!self || m_stageRun != run)
        co_return;
    if (m_output->state() == StageMessagePublisher::State::stopped)
        m_guardian->finish();
    else
        m_guardian->stop();
}

void VeltraneMacModel::applySendingState(bool anythingSending)
{
    setSlideCueFollowing(anythingSending);
    if (anythingSending) {
        if (!m_activity) {
            m_keepAwake.begin(keepAwakeReason);
            m_activity = true;
        }
        return;
    }
    setStageSwitchError(std::nullopt);
    if (m_activity) {
        m_keepAwake.end();
        m_activity = false;
    }
}

void VeltraneMacModel::publisherStateChanged(StageMessagePublisher::State state)
{
    // The new state, not the publisher's field, which may still hold the old one.
    applySendingState(state == StageMessagePublisher::State::sending || m_htmlSending);
    if (state == StageMessagePublisher::State::failed)
        m_guardian->stop();
}

void VeltraneMacModel::sendingStateChanged()
{
    applySendingState(isSending());
}

void VeltraneMacModel::setSlideCueFollowing(bool active)
{
    if (m_slideCueTask) {
        m_slideCueTask->cancel();
        m_slideCueTask.reset();
    }
    setSlideCueStatus(std::nullopt);
    if (!active || !m_followSlideCues)
        return;
    const std::shared_ptr<StageMessageHTTP> client = makeProPresenterClient();
    if (!client)
        return;
    setSlideCueStatus(u"Watching for slide cues"_s);
    m_slideCueTask = SharedTask<void>::start(
        [client, resiTitle = m_resiCueTitle, planningCenterTitle = m_planningCenterCueTitle,
            model = MacSlideCueModel::access(this), clock = &m_clockAndBudgets.clock](CancellationToken token) {
            return runSlideCueLoop(client, resiTitle, planningCenterTitle, model, *clock, token);
        });
}

} // namespace veltrane
