#pragma once

#include "model/WatchTimerSnapshot.h"
#include "stage/StageMessagePublisher.h"
#include "stage/StageMessageText.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class Clock;
class KeepAwake;
class MacStageOverlay;
class MacStageSettings;
class StageMessageGuardian;
class StageMessageHTTP;
class TimerDisplay;

// Sends the selected countdown to stage: owns the Stage Message publisher and its watchdog
// supervisor, the HTML overlay server and the full-screen display, and holds the machine awake
// while anything is sending. Reads the port, the output mode and the selection from the stage
// settings; the application model decides whether sending may start.
//
// Main thread only. Closures and tasks it hands to other objects hold it through QPointer.
class MacStageSending : public QObject {
    Q_OBJECT

public:
    static inline const QString keepAwakeReason = QStringLiteral("Sending a countdown to stage");

    using OverlayFactory = std::function<std::unique_ptr<MacStageOverlay>(const QString &accessKey)>;
    // The full-screen display, on the model's clock.
    using TimerDisplayFactory = std::function<std::unique_ptr<TimerDisplay>(Clock &clock)>;
    // The snapshot of a timer id at a time (the built-in countdowns', else the store's).
    using SnapshotForTimer = std::function<std::optional<WatchTimerSnapshot>(const QString &id, Date now)>;

    // Every reference must outlive this object. An empty overlay factory: the server on the
    // settings' access key; an empty display factory: a stand-in that shows nothing.
    MacStageSending(Clock &clock, KeepAwake &keepAwake, const MacStageSettings &settings,
        SnapshotForTimer snapshotForTimer, const QString &watchdogPath, const OverlayFactory &makeOverlay,
        const TimerDisplayFactory &makeTimerDisplay, QObject *parent = nullptr);
    ~MacStageSending() override;

    StageMessagePublisher &output() const { return *m_output; }
    MacStageOverlay &stageOverlay() const { return *m_stageOverlay; }
    TimerDisplay &timerDisplay() const { return *m_timerDisplay; }
    StageMessageGuardian &guardian() const { return *m_guardian; }

    bool htmlSending() const { return m_htmlSending; }
    bool isSending() const;
    bool isCheckingProPresenter() const;
    std::optional<QString> stageTimerID() const;
    QString stageStatusText() const;
    // Whether the overlay server (HTML) or the port (Stage Message) is ready for sending.
    bool isReadyToSend() const;

    // Wires the overlay server's errors and the publisher, applies the output mode and reports
    // the publisher's current state.
    void start();
    // HTML mode: the overlay server listens (on every interface exactly when network access is
    // on); Stage Message mode: it stops.
    void applyOutputMode();
    // Starts sending in the output mode (the model checks first that it may).
    QCoro::Task<void> send();
    QCoro::Task<void> stop();
    void publisherStateChanged(StageMessagePublisher::State state);
    void sendingStateChanged();
    // The ProPresenter client at the port; null when the text is unusable or outside 1...65535.
    std::shared_ptr<StageMessageHTTP> makeProPresenterClient() const;

    // The port text rule: an optional sign and ASCII digits that fit a signed 64-bit integer,
    // nothing else (no white space); no range check.
    static std::optional<qint64> portNumber(const QString &text);
    static bool isUsableSendingPort(const QString &text);

    // The closures handed to the publisher; each holds the sender weakly.
    static std::optional<WatchTimerSnapshot> selectedSnapshot(QPointer<MacStageSending> sending);
    static StageMessageText::Format currentMessageFormat(QPointer<MacStageSending> sending);
    // Throws StageMessageError::port for a sender that is gone or an unusable port text, without
    // touching the guardian; else passes on the guardian's error.
    static void sendPulse(
        QPointer<MacStageSending> sending, QString original, QString owned, std::optional<QString> pending);

Q_SIGNALS:
    void htmlSendingChanged();
    // Whether anything is sending, as it is applied and before the keep-awake follows it.
    void sendingStateApplied(bool anythingSending);

private:
    void overlayErrorChanged(const std::optional<QString> &error);
    void setHTMLSending(bool sending);
    // Keep-awake for whether anything is sending; false when this object went meanwhile.
    bool applySendingState(bool anythingSending);

    Clock &m_clock;
    KeepAwake &m_keepAwake;
    const MacStageSettings &m_settings;
    SnapshotForTimer m_snapshotForTimer;
    std::unique_ptr<TimerDisplay> m_timerDisplay;
    std::unique_ptr<StageMessageGuardian> m_guardian;
    std::unique_ptr<MacStageOverlay> m_stageOverlay;
    // Its closures reach the guardian: it goes first.
    std::unique_ptr<StageMessagePublisher> m_output;
    bool m_htmlSending = false;
    bool m_activity = false;
    // Counts the publisher starts and stops, so an awaited one acts only while it is the latest.
    quint64 m_stageRun = 0;
    QList<QMetaObject::Connection> m_observations;
};

} // namespace veltrane
