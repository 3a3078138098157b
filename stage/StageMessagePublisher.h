#pragma once

#include "model/WatchTimerSnapshot.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/SharedTask.h"
#include "stage/StageMessageText.h"
#include "stage/message/StageMessageTransport.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

// Keeps ProPresenter's Stage Message equal to the text of the selected countdown while the user
// sends to the stage. It takes the Stage Message over only once ProPresenter answers and the
// countdown is current, remembers the operator's message, writes only when the text changes and
// reads every write back, stops at once when anyone else changes the message, and puts the
// operator's message back on stop. Before it may write, and again after each confirmed write, it
// calls the heartbeat, which feeds the watchdog that cleans up should the application die.
//
// Main thread only. Its tasks hold it weakly; destroying it cancels them and every request and
// sleep they wait on, so nothing stays suspended. Every signal comes from one of its tasks after
// the state is set, so a slot may delete the publisher or call start or stop.
class StageMessagePublisher : public QObject {
    Q_OBJECT

public:
    enum class State { idle, checking, sending, stopped, failed };
    Q_ENUM(State)

    // The countdown to show, asked for anew on every tick.
    using SnapshotClosure = std::function<std::optional<WatchTimerSnapshot>()>;
    using FormatClosure = std::function<StageMessageText::Format()>;
    // (the operator's message to restore, the text on stage as far as the publisher knows, the
    // text that may be on stage in a moment). May throw; a throw ends sending as a failure.
    using HeartbeatClosure = std::function<void(QString original, QString owned, std::optional<QString> pending)>;

    static constexpr Duration tickPause {0.5};
    static constexpr Duration confirmationPause {0.05};
    static constexpr int confirmationReads = 12;

    // `clock` must outlive the publisher.
    explicit StageMessagePublisher(Clock &clock, QObject *parent = nullptr);
    ~StageMessagePublisher() override;

    State state() const { return m_state; }
    // The status line shown while the Stage Message is the output.
    QString status() const { return m_status; }
    // The last text confirmed on the Stage Message or found already there; never cleared.
    QString lastSent() const { return m_lastSent; }
    // The snapshot id whose text is on stage.
    std::optional<QString> presentedTimerID() const { return m_presentedTimerID; }

    void setSnapshot(SnapshotClosure snapshot) { m_snapshot = std::move(snapshot); }
    void setFormat(FormatClosure format) { m_format = std::move(format); }
    void setHeartbeat(HeartbeatClosure heartbeat) { m_heartbeat = std::move(heartbeat); }

    // Checks ProPresenter and the countdown, writes the first text and starts the send loop.
    // state() is checking when the call returns (its signals come a turn later). Never throws;
    // the outcome is in state() and status(). Ignored while sending and while start or stop runs.
    QCoro::Task<void> start(std::shared_ptr<StageMessageTransport> transport);
    // Ends the send loop and, when it was sending, restores the operator's message (or clears
    // the Stage Message when the operator had none). Waits for a running start first. Never
    // throws; afterwards state() is stopped or failed.
    QCoro::Task<void> stop();

Q_SIGNALS:
    void stateChanged(StageMessagePublisher::State state);
    void statusChanged(const QString &status);
    // After every successful tick, changed or not.
    void lastSentChanged(const QString &text);
    void presentedTimerIDChanged(const std::optional<QString> &id);

private:
    // Signals owed for state already set; they go out after all of it is set (emitOwed).
    enum OwedSignal : unsigned {
        lastSentSignal = 1,
        presentedTimerIDSignal = 2,
        statusSignal = 4,
        stateSignal = 8,
    };

    // Runs `body` as the one operation (a start or a stop) and waits for it; never throws.
    QCoro::Task<void> runOperation(std::function<QCoro::Task<void>(CancellationToken)> body);
    static QCoro::Task<void> runStart(QPointer<StageMessagePublisher> publisher,
        std::shared_ptr<StageMessageTransport> transport, CancellationToken token);
    static QCoro::Task<void> runStop(QPointer<StageMessagePublisher> publisher, CancellationToken token);
    // Ends the running start or stop (of a live `publisher`): its failure, or what `succeeded`
    // sets; then the owed signals.
    static void endOperation(QPointer<StageMessagePublisher> publisher, const std::exception_ptr &error,
        const std::function<void()> &succeeded);
    static QCoro::Task<void> runSendLoop(QPointer<StageMessagePublisher> publisher, CancellationToken token);
    // Emits the owed signals one at a time, each with the value current when it goes out. False
    // when a slot deleted the publisher: the caller then touches nothing of it.
    static bool emitOwed(QPointer<StageMessagePublisher> publisher);

    // One pass of the send loop. Throws what ends sending; Cancelled when `token` is cancelled
    // or the publisher is gone.
    QCoro::Task<void> sendTick(Date now, CancellationToken token);
    // Puts the operator's message back; throws what makes the stop fail.
    QCoro::Task<void> restore(CancellationToken token);
    // Reads the Stage Message until it shows `expected`, pausing between reads while it still
    // shows one of `previous` (ProPresenter has not applied the write yet). False when the last
    // of confirmationReads reads still shows a previous text; throws StageMessageError::changed
    // for any other text and StageMessageError::response when a read fails.
    QCoro::Task<bool> readBack(QString expected, QStringList previous, CancellationToken token);
    void callHeartbeat(const QString &owned, const std::optional<QString> &pending) const;
    void fail(const std::exception_ptr &error);

    void setState(State state);
    void setStatus(const QString &status);
    void setPresentedTimerID(const std::optional<QString> &id);

    Clock &m_clock;

    State m_state = State::idle;
    QString m_status;
    QString m_lastSent;
    std::optional<QString> m_presentedTimerID;

    SnapshotClosure m_snapshot;
    FormatClosure m_format;
    HeartbeatClosure m_heartbeat;

    std::shared_ptr<StageMessageTransport> m_transport;
    // The operator's message found when sending started.
    QString m_original;
    // What the publisher knows to be on stage.
    std::optional<QString> m_owned;
    // Sent or being sent, not yet confirmed.
    std::optional<QString> m_pendingWrite;
    // The send loop.
    std::optional<SharedTask<void>> m_task;
    // The running start or stop; cleared by the operation itself before it emits its last signals.
    std::optional<SharedTask<void>> m_operation;
    unsigned m_owedSignals = 0;
};

} // namespace veltrane
