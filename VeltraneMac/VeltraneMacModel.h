#pragma once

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
class KeepAwake;
class Keychain;
class MacLocalTimers;
class MacStageOverlay;
class MacTimerCredentials;
class PlanningCenterAccount;
class PlanningCenterClient;
class PlanningCenterTransport;
class ResiStudioAccount;
class SettingsStore;
class StageMessageGuardian;
class StageMessageHTTP;
class TimerDisplay;
class WakeMonitor;

// The one object that owns and wires everything that is not a window: the timer store, the
// built-in countdowns, the Stage Message publisher and its watchdog supervisor, the HTML overlay,
// the full-screen display and both service accounts. It keeps the stage settings in the user
// defaults, gives the store a connection for every source, and starts and stops sending.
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

public:
    // The user-defaults keys of the stage settings.
    struct Keys {
        static inline const QString output = QStringLiteral("mac.stage.output");
        static inline const QString overlayStyle = QStringLiteral("mac.stage.overlayStyle");
        static inline const QString overlayNetworkAccess = QStringLiteral("mac.stage.overlayNetworkAccess");
        static inline const QString followSlideCues = QStringLiteral("mac.stage.followSlideLabels");
        static inline const QString resiCueSource = QStringLiteral("mac.stage.resiCueSource");
        static inline const QString planningCenterCueSource = QStringLiteral("mac.stage.planningCenterCueSource");
        static inline const QString resiCueTitle = QStringLiteral("mac.stage.resiCueTitle");
        static inline const QString planningCenterCueTitle = QStringLiteral("mac.stage.planningCenterCueTitle");
        static inline const QString selected = QStringLiteral("mac.stage.selected");
        static inline const QString port = QStringLiteral("mac.stage.port");
        static inline const QString messageFormat = QStringLiteral("mac.stage.messageFormat");
        static inline const QString overlayAccessKey = QStringLiteral("mac.stage.overlayAccessKey");
    };

    static inline const QString defaultPort = QStringLiteral("50001");
    static inline const QString defaultResiCueTitle = QStringLiteral("resi");
    static inline const QString defaultPlanningCenterCueTitle = QStringLiteral("planningcenter");
    // A longer selection is kept in the field but not stored.
    static constexpr qsizetype storedSelectionByteLimit = 256;
    static inline const QString keepAwakeReason = QStringLiteral("Sending a countdown to stage");
    static inline const QString noCurrentReadingText
        = QStringLiteral("That timer has no current reading. The previous timer is still on stage.");
    static inline const QString continuityErrorPrefix = QStringLiteral("Automatic service setup could not be saved. ");

    using OverlayFactory = std::function<std::unique_ptr<MacStageOverlay>(const QString &accessKey)>;
    // The full-screen display, on the model's clock.
    using TimerDisplayFactory = std::function<std::unique_ptr<TimerDisplay>(Clock &clock)>;
    // A new Planning Center client on the account (tests give it a fake transport).
    using PlanningCenterClientMaker = std::function<std::shared_ptr<PlanningCenterClient>(PlanningCenterAccount &)>;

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
        // The overlay server for an access key; empty: the stand-in that never listens.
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

    // What makeConnection gives every connection besides its source and the two accounts.
    struct ConnectionServices {
        TimerSecretStoring *secrets = nullptr;
        Clock *clock = nullptr;
        TimerRequestBudget *budget = nullptr;
        // Empty: Planning Center sources get no client and read as signed out.
        PlanningCenterClientMaker makePlanningCenterClient = {};
    };

    explicit VeltraneMacModel(Environment environment, QObject *parent = nullptr);
    ~VeltraneMacModel() override;

    // Owned objects.
    TimerStore &store() const { return *m_store; }
    MacLocalTimers &localTimers() const { return *m_localTimers; }
    StageMessagePublisher &output() const { return *m_output; }
    MacStageOverlay &stageOverlay() const override { return *m_stageOverlay; }
    TimerDisplay &timerDisplay() const { return *m_timerDisplay; }
    StageMessageGuardian &guardian() const { return *m_guardian; }
    PlanningCenterAccount &account() const { return *m_account; }
    ResiStudioAccount &resi() const { return *m_resi; }

    // Settings and observable fields. A setter stores and applies by the setting's own rule.
    MacStageOutput stageOutputMode() const { return m_stageOutputMode; }
    void setStageOutputMode(MacStageOutput mode);
    const StageOverlayStyle &stageOverlayStyle() const override { return m_stageOverlayStyle; }
    void setStageOverlayStyle(const StageOverlayStyle &style) override;
    bool overlayNetworkAccess() const override { return m_overlayNetworkAccess; }
    void setOverlayNetworkAccess(bool allow) override;
    StageOverlayClock::Preview overlayPreview() const override { return m_overlayPreview; }
    void setOverlayPreview(StageOverlayClock::Preview preview) override;
    bool htmlSending() const { return m_htmlSending; }
    std::optional<QString> continuityError() const { return m_continuityError; }
    std::optional<QString> stageSwitchError() const { return m_stageSwitchError; }
    std::optional<QString> slideCueStatus() const { return m_slideCueStatus; }
    // The slide-cue loop reports through this.
    void setSlideCueStatus(const std::optional<QString> &status);
    bool followSlideCues() const { return m_followSlideCues; }
    void setFollowSlideCues(bool follow);
    QString resiCueSource() const { return m_resiCueSource; }
    void setResiCueSource(const QString &sourceID);
    QString planningCenterCueSource() const { return m_planningCenterCueSource; }
    void setPlanningCenterCueSource(const QString &sourceID);
    QString resiCueTitle() const { return m_resiCueTitle; }
    void setResiCueTitle(const QString &title);
    QString planningCenterCueTitle() const { return m_planningCenterCueTitle; }
    void setPlanningCenterCueTitle(const QString &title);
    bool editingSource() const { return m_editingSource; }
    void setEditingSource(bool editing);
    QString selected() const { return m_selected; }
    void setSelected(const QString &id);
    QString port() const { return m_port; }
    void setPort(const QString &port);
    StageMessageText::Format stageMessageFormat() const { return m_stageMessageFormat; }
    void setStageMessageFormat(StageMessageText::Format format);
    bool isStarted() const { return m_started; }

    // Stores the overlay style; every assignment of the style runs it.
    void saveOverlayStyle();

    // Start, once: restores the sign-ins, activates the store, wires the overlay and the
    // publisher, applies the output mode and subscribes to what the model follows.
    void start();
    // HTML mode: the overlay server listens (on every interface exactly when network access is
    // on); Stage Message mode: it stops.
    void applyOutputMode();
    // A built-in countdown's snapshot at `now`, else the store's snapshot of the id.
    std::optional<WatchTimerSnapshot> snapshotForTimer(const QString &id, Date now) const;
    // A new connection for the source: LiveTimerConnection for the streaming providers, else
    // ProviderConnection with new clients on the given accounts. Touches no network.
    static std::shared_ptr<TimerConnection> makeConnection(const SharedTimerSource &source,
        PlanningCenterAccount &account, ResiStudioAccount &resi, const ConnectionServices &services);
    // Replaces the running refresh of the Planning Center service names, which fetches them
    // through a new client on the account.
    void refreshServiceNames();
    // The client maker the model was built with (or its default).
    const PlanningCenterClientMaker &planningCenterClientMaker() const { return m_makePlanningCenterClient; }

    // Sending and selection.
    bool isSending() const override;
    bool isCheckingProPresenter() const override;
    Clock &designerClock() const override { return m_clockAndBudgets.clock; }
    // The model's changes, the publisher's states and the overlay server's changes.
    void observeOverlayDesign(QObject &context, std::function<void()> changed) override;
    bool hasCurrentReading(const QString &id) const;
    std::optional<QString> stageTimerID() const;
    QString stageStatusText() const;
    bool canSend() const;
    void selectTimer(const QString &id);
    bool canChangeTimer(const QString &id) const;
    bool removeCountdown(const QString &id);
    // Waits on the keychain for a Stagetimer source's key; false when the model goes meanwhile.
    QCoro::Task<bool> removeSource(QUuid sourceID);
    QCoro::Task<void> sendToStage();
    QCoro::Task<void> stopSending();
    void publisherStateChanged(StageMessagePublisher::State state);
    void sendingStateChanged();
    void setSlideCueFollowing(bool active);

    // The port text rule: an optional sign and ASCII digits that fit a signed 64-bit integer,
    // nothing else (no white space); no range check.
    static std::optional<qint64> portNumber(const QString &text);

    // The closures handed to the overlay server and the publisher; each holds the model weakly.
    static std::pair<StageOverlayClock, StageOverlayStyle> makeOverlaySnapshot(
        QPointer<VeltraneMacModel> model, bool isPreview);
    static std::optional<WatchTimerSnapshot> selectedSnapshot(QPointer<VeltraneMacModel> model);
    static StageMessageText::Format currentMessageFormat(QPointer<VeltraneMacModel> model);
    // Throws StageMessageError::port for a model that is gone or an unusable port text, without
    // touching the guardian; else passes on the guardian's error.
    static void sendPulse(
        QPointer<VeltraneMacModel> model, QString original, QString owned, std::optional<QString> pending);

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
    void stageMessageFormatChanged();

private:
    // Handlers installed by start().
    void forwardOverlayChange();
    void overlayErrorChanged(const std::optional<QString> &error);
    void planningCenterAccountChanged();
    void resiAccountChanged();
    void appBecameActive();
    void reconnectAfterWake(bool reconnect);

    void setHTMLSending(bool sending);
    void setStageSwitchError(const std::optional<QString> &text);
    // Keep-awake and slide cues for whether anything is sending.
    void applySendingState(bool anythingSending);
    void storeSelected();
    // The ProPresenter client at `port`; null when the text is unusable or outside 1...65535.
    std::shared_ptr<StageMessageHTTP> makeProPresenterClient() const;
    void announce(void (VeltraneMacModel::*signal)());
    // A text setting stored on every assignment.
    void setStoredText(QString &field, const QString &key, const QString &value, void (VeltraneMacModel::*signal)());

    ClockAndBudgets &m_clockAndBudgets;
    SettingsStore &m_defaults;
    std::shared_ptr<Keychain> m_keychain;
    KeepAwake &m_keepAwake;
    WakeMonitor &m_wakeMonitor;
    ApplicationActivity &m_applicationActivity;

    std::unique_ptr<StageMessagePublisher> m_output;
    MacStageOutput m_stageOutputMode = MacStageOutput::stageMessage;
    StageOverlayStyle m_stageOverlayStyle;
    bool m_overlayNetworkAccess = false;
    StageOverlayClock::Preview m_overlayPreview = StageOverlayClock::Preview::selected;
    bool m_htmlSending = false;
    std::unique_ptr<TimerDisplay> m_timerDisplay;
    std::unique_ptr<StageMessageGuardian> m_guardian;
    std::optional<QString> m_continuityError;
    std::optional<QString> m_stageSwitchError;
    std::optional<QString> m_slideCueStatus;
    bool m_followSlideCues = false;
    QString m_resiCueSource;
    QString m_planningCenterCueSource;
    QString m_resiCueTitle;
    QString m_planningCenterCueTitle;
    bool m_editingSource = false;
    QString m_selected;
    QString m_port;
    StageMessageText::Format m_stageMessageFormat = StageMessageText::Format::countdown;
    bool m_started = false;
    bool m_activity = false;
    // Counts the publisher starts and stops, so an awaited one acts only while it is the latest.
    quint64 m_stageRun = 0;
    QList<QMetaObject::Connection> m_observations;
    PlanningCenterClientMaker m_makePlanningCenterClient;
    std::optional<SharedTask<void>> m_serviceNamesRefresh;
    std::optional<SharedTask<void>> m_slideCueTask;

    std::unique_ptr<MacStageOverlay> m_stageOverlay;
    std::unique_ptr<MacLocalTimers> m_localTimers;
    std::unique_ptr<MacTimerCredentials> m_secrets;
    std::unique_ptr<PlanningCenterAccount> m_account;
    std::unique_ptr<ResiStudioAccount> m_resi;
    // Created last and destroyed first: its connections use the accounts and the secret store.
    std::unique_ptr<TimerStore> m_store;
};

} // namespace veltrane
