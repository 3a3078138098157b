#pragma once

#include "VeltraneMac/MacConnectionFactory.h"
#include "VeltraneMac/MacStageSending.h"
#include "VeltraneMac/MacStageSettings.h"
#include "model/ClockAndBudgets.h"
#include "model/TimerConnection.h"
#include "model/TimerStore.h"
#include "model/WatchTimerSnapshot.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/SharedTask.h"
#include "stage/MacStageOutput.h"
#include "stage/StageMessagePublisher.h"
#include "stage/StageMessageText.h"
#include "stage/StageOverlayClock.h"
#include "stage/StageOverlayDesignerModel.h"
#include "stage/StageOverlayStyle.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace veltrane {

class ApplicationActivity;
class Keychain;
class MacLocalTimers;
class MacStageOverlay;
class MacTimerCredentials;
class PlanningCenterAccount;
class PlanningCenterClient;
class PlanningCenterTransport;
class ResiStudioAccount;
class SettingsStore;
class TimerDisplay;
class WakeMonitor;

// The one object that owns and wires everything that is not a window: the timer store, the
// built-in countdowns, the stage settings (MacStageSettings), the sending controller
// (MacStageSending: the Stage Message publisher and its watchdog supervisor, the HTML overlay,
// the full-screen display) and both service accounts. It gives the store a connection for every
// source (MacConnectionFactory), announces every change of the settings and decides when
// sending may start.
//
// Construction touches no network and leaves the model inert; start() makes it live. Every
// observable field has its own change signal, and changed() follows any of them (and any change
// of the overlay server), for views that simply redraw.
//
// Main thread only. Closures and tasks it hands to other objects hold it through QPointer.
class VeltraneMacModel : public QObject, public StageOverlayDesignerModel {
    Q_OBJECT
    Q_PROPERTY(bool overlayNetworkAccess READ overlayNetworkAccess WRITE setOverlayNetworkAccess NOTIFY
            overlayNetworkAccessChanged)
    Q_PROPERTY(bool htmlSending READ htmlSending NOTIFY htmlSendingChanged)
    Q_PROPERTY(bool followSlideCues READ followSlideCues WRITE setFollowSlideCues NOTIFY followSlideCuesChanged)
    Q_PROPERTY(QString resiCueSource READ resiCueSource WRITE setResiCueSource NOTIFY resiCueSourceChanged)
    Q_PROPERTY(QString planningCenterCueSource READ planningCenterCueSource WRITE setPlanningCenterCueSource NOTIFY
            planningCenterCueSourceChanged)
    Q_PROPERTY(QString resiCueTitle READ resiCueTitle WRITE setResiCueTitle NOTIFY resiCueTitleChanged)
    Q_PROPERTY(QString planningCenterCueTitle READ planningCenterCueTitle WRITE setPlanningCenterCueTitle NOTIFY
            planningCenterCueTitleChanged)
    Q_PROPERTY(bool editingSource READ editingSource WRITE setEditingSource NOTIFY editingSourceChanged)
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(bool settingsUnsaved READ settingsUnsaved NOTIFY settingsUnsavedChanged)

public:
    using Keys = MacStageSettings::Keys;

    static inline const QString noCurrentReadingText
        = QStringLiteral("That timer has no current reading. The previous timer is still on stage.");
    static inline const QString continuityErrorPrefix = QStringLiteral("Automatic service setup could not be saved. ");
    static inline const QString settingsUnsavedText
        = QStringLiteral("Settings cannot be saved: the settings file cannot be written. Changes made now last "
                         "only until Veltrane quits.");

    using OverlayFactory = MacStageSending::OverlayFactory;
    using TimerDisplayFactory = MacStageSending::TimerDisplayFactory;
    using PlanningCenterClientMaker = MacConnectionFactory::PlanningCenterClientMaker;

    // What the composition root hands in. Every reference must outlive the model.
    struct Environment {
        ClockAndBudgets &clockAndBudgets;
        SettingsStore &defaults;
        std::shared_ptr<Keychain> keychain;
        KeepAwake &keepAwake;
        WakeMonitor &wakeMonitor;
        ApplicationActivity &applicationActivity;
        // The store's network path monitor and the machine's IPv4 interfaces.
        NetworkPathMonitorFactory networkMonitors;
        TimerStore::IPv4InterfaceLister interfaces;
        // The watchdog executable.
        QString watchdogPath;
        // The Planning Center account's client identifier; none: the build's.
        std::optional<QString> planningCenterClientID = {};
        // The Planning Center account's token requests; empty: the account's own transport.
        std::shared_ptr<PlanningCenterTransport> planningCenterTransport = {};
        // The overlay server for an access key; empty: the real server on this clock.
        OverlayFactory makeOverlay = {};
        // The full-screen display; empty: a stand-in that shows nothing (the model links no
        // widgets: the application passes the window).
        TimerDisplayFactory makeTimerDisplay = {};
        // The store's connections; empty: makeConnection (tests pass fakes).
        TimerConnectionFactory connectionFactory = {};
        // The clients of the connections and of the service-name refresh; empty: a client with
        // its own transport on the Planning Center budget.
        PlanningCenterClientMaker makePlanningCenterClient = {};
    };

    using ConnectionServices = MacConnectionFactory::Services;

    explicit VeltraneMacModel(Environment environment, QObject *parent = nullptr);
    ~VeltraneMacModel() override;

    // Owned objects.
    TimerStore &store() const { return *m_store; }
    MacLocalTimers &localTimers() const { return *m_localTimers; }
    MacStageSettings &settings() const { return *m_settings; }
    MacStageSending &sending() const { return *m_sending; }
    StageMessagePublisher &output() const { return m_sending->output(); }
    MacStageOverlay &stageOverlay() const override { return m_sending->stageOverlay(); }
    TimerDisplay &timerDisplay() const { return m_sending->timerDisplay(); }
    StageMessageGuardian &guardian() const { return m_sending->guardian(); }
    PlanningCenterAccount &account() const { return *m_account; }
    ResiStudioAccount &resi() const { return *m_resi; }

    // Settings and observable fields. A setter stores and applies by the setting's own rule.
    MacStageOutput stageOutputMode() const { return m_settings->outputMode(); }
    void setStageOutputMode(MacStageOutput mode);
    const StageOverlayStyle &stageOverlayStyle() const override { return m_settings->overlayStyle(); }
    void setStageOverlayStyle(const StageOverlayStyle &style) { setStageOverlayStyle(style, SettingsSave::atOnce); }
    void setStageOverlayStyle(const StageOverlayStyle &style, SettingsSave save) override;
    bool overlayNetworkAccess() const override { return m_settings->overlayNetworkAccess(); }
    void setOverlayNetworkAccess(bool allow) override;
    StageOverlayClock::Preview overlayPreview() const override { return m_overlayPreview; }
    void setOverlayPreview(StageOverlayClock::Preview preview) override;
    bool htmlSending() const { return m_sending->htmlSending(); }
    std::optional<QString> continuityError() const { return m_continuityError; }
    std::optional<QString> stageSwitchError() const { return m_stageSwitchError; }
    std::optional<QString> slideCueStatus() const { return m_slideCueStatus; }
    // The slide-cue loop reports through this.
    void setSlideCueStatus(const std::optional<QString> &status);
    bool followSlideCues() const { return m_settings->followSlideCues(); }
    void setFollowSlideCues(bool follow);
    QString resiCueSource() const { return m_settings->resiCueSource(); }
    void setResiCueSource(const QString &sourceID);
    QString planningCenterCueSource() const { return m_settings->planningCenterCueSource(); }
    void setPlanningCenterCueSource(const QString &sourceID);
    QString resiCueTitle() const { return m_settings->resiCueTitle(); }
    // Typed: SettingsSave::coalesced while the field is edited, then saveEdits().
    void setResiCueTitle(const QString &title, SettingsSave save = SettingsSave::atOnce);
    QString planningCenterCueTitle() const { return m_settings->planningCenterCueTitle(); }
    void setPlanningCenterCueTitle(const QString &title, SettingsSave save = SettingsSave::atOnce);
    bool editingSource() const { return m_editingSource; }
    void setEditingSource(bool editing);
    QString selected() const { return m_settings->selected(); }
    void setSelected(const QString &id);
    QString port() const { return m_settings->port(); }
    void setPort(const QString &port);
    StageMessageText::Format stageMessageFormat() const { return m_settings->messageFormat(); }
    void setStageMessageFormat(StageMessageText::Format format);
    bool isStarted() const { return m_started; }
    // The user defaults fail to reach the disk: changes live in memory only.
    bool settingsUnsaved() const;

    // Writes now the settings edits in progress stored coalesced: their edit ended.
    void saveEdits() override { m_settings->saveEdits(); }

    // Start, once: restores the sign-ins, activates the store, wires the overlay and the
    // publisher, applies the output mode and subscribes to what the model follows.
    void start();
    // HTML mode: the overlay server listens (on every interface exactly when network access is
    // on); Stage Message mode: it stops.
    void applyOutputMode() { m_sending->applyOutputMode(); }
    // A built-in countdown's snapshot at `now`, else the store's snapshot of the id.
    std::optional<WatchTimerSnapshot> snapshotForTimer(const QString &id, Date now) const;
    // A new connection for the source (MacConnectionFactory::make).
    static std::shared_ptr<TimerConnection> makeConnection(const SharedTimerSource &source,
        PlanningCenterAccount &account, ResiStudioAccount &resi, const ConnectionServices &services)
    {
        return MacConnectionFactory::make(source, account, resi, services);
    }
    // Replaces the running refresh of the Planning Center service names, which fetches them
    // through a new client on the account.
    void refreshServiceNames();
    // The client maker the model was built with (or its default).
    const PlanningCenterClientMaker &planningCenterClientMaker() const { return m_makePlanningCenterClient; }

    // Sending and selection.
    bool isSending() const override { return m_sending->isSending(); }
    bool isCheckingProPresenter() const override { return m_sending->isCheckingProPresenter(); }
    Clock &designerClock() const override { return m_clockAndBudgets.clock; }
    // The model's changes, the publisher's states and the overlay server's changes.
    void observeOverlayDesign(QObject &context, std::function<void()> changed) override;
    bool hasCurrentReading(const QString &id) const;
    std::optional<QString> stageTimerID() const { return m_sending->stageTimerID(); }
    QString stageStatusText() const { return m_sending->stageStatusText(); }
    bool canSend() const;
    void selectTimer(const QString &id);
    bool canChangeTimer(const QString &id) const;
    bool removeCountdown(const QString &id);
    // Waits on the keychain for a Stagetimer source's key; false when the model goes meanwhile.
    QCoro::Task<bool> removeSource(QUuid sourceID);
    QCoro::Task<void> sendToStage();
    QCoro::Task<void> stopSending() { return m_sending->stop(); }
    void publisherStateChanged(StageMessagePublisher::State state) { m_sending->publisherStateChanged(state); }
    void sendingStateChanged() { m_sending->sendingStateChanged(); }
    void setSlideCueFollowing(bool active);

    // The port text rule: an optional sign and ASCII digits that fit a signed 64-bit integer,
    // nothing else (no white space); no range check.
    static std::optional<qint64> portNumber(const QString &text) { return MacStageSending::portNumber(text); }

    // The closure handed to the overlay server; it holds the model weakly.
    static std::pair<StageOverlayClock, StageOverlayStyle> makeOverlaySnapshot(
        QPointer<VeltraneMacModel> model, bool isPreview);
    // Throws StageMessageError::port for a model that is gone or an unusable port text, without
    // touching the guardian; else passes on the guardian's error.
    static void sendPulse(
        QPointer<VeltraneMacModel> model, QString original, QString owned, std::optional<QString> pending)
    {
        MacStageSending::sendPulse(
            model ? model->m_sending.get() : nullptr, std::move(original), std::move(owned), std::move(pending));
    }

Q_SIGNALS:
    // After any change of an observable field or of the overlay server.
    void changed();

    void stageOutputModeChanged();
    void stageOverlayStyleChanged();
    void overlayNetworkAccessChanged();
    void overlayPreviewChanged();
    void htmlSendingChanged();
    void continuityErrorChanged();
    void stageSwitchErrorChanged();
    void slideCueStatusChanged();
    void followSlideCuesChanged();
    void resiCueSourceChanged();
    void planningCenterCueSourceChanged();
    void resiCueTitleChanged();
    void planningCenterCueTitleChanged();
    void editingSourceChanged();
    void selectedChanged();
    void portChanged();
    void settingsUnsavedChanged();
    void stageMessageFormatChanged();

private:
    // Handlers installed by start().
    void forwardOverlayChange();
    // Slide cues and the switch error follow whether anything is sending.
    void sendingStateApplied(bool anythingSending);
    void planningCenterAccountChanged();
    void resiAccountChanged();
    void appBecameActive();
    void reconnectAfterWake(bool reconnect);

    void setStageSwitchError(const std::optional<QString> &text);
    void announce(void (VeltraneMacModel::*signal)());

    ClockAndBudgets &m_clockAndBudgets;
    SettingsStore &m_defaults;
    std::shared_ptr<Keychain> m_keychain;
    WakeMonitor &m_wakeMonitor;
    ApplicationActivity &m_applicationActivity;

    std::unique_ptr<MacStageSettings> m_settings;
    StageOverlayClock::Preview m_overlayPreview = StageOverlayClock::Preview::selected;
    std::optional<QString> m_continuityError;
    std::optional<QString> m_stageSwitchError;
    std::optional<QString> m_slideCueStatus;
    bool m_editingSource = false;
    bool m_started = false;
    QList<QMetaObject::Connection> m_observations;
    PlanningCenterClientMaker m_makePlanningCenterClient;
    std::optional<SharedTask<void>> m_serviceNamesRefresh;
    std::optional<SharedTask<void>> m_slideCueTask;

    // Its publisher's closures reach the local timers and the store through the model.
    std::unique_ptr<MacStageSending> m_sending;
    std::unique_ptr<MacLocalTimers> m_localTimers;
    std::unique_ptr<MacTimerCredentials> m_secrets;
    std::unique_ptr<PlanningCenterAccount> m_account;
    std::unique_ptr<ResiStudioAccount> m_resi;
    // Created last and destroyed first: its connections use the accounts and the secret store.
    std::unique_ptr<TimerStore> m_store;
};

} // namespace veltrane
