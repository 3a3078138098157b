/*
 * Keeps ProPresenter's Stage Message showing a timer's text and puts the earlier message back on
 * stop. A start remembers the message it finds and sends one tick, then a loop repeats ticks; a
 * stop waits for a running start, ends the loop and only then restores. A tick writes only while
 * the stage shows the text last confirmed, so a message changed elsewhere fails the session
 * instead of being overwritten. Setters record changes in a bit mask that emitOwed turns into
 * signals. Coroutines hold the publisher through QPointer and look again after suspensions and
 * callbacks, which may delete it.
 */
#include "stage/StageMessagePublisher.h"

#include "platform/DescribedError.h"
#include "platform/Text.h"
#include "stage/message/StageMessageError.h"

#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(logPublisher, "veltrane.stage")

// The text users see for an error: ours carry it; any other (a transport's or a decoder's) shows
// as ProPresenter's response failure, its detail only in the log.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DescribedError &described) {
        return described.errorDescription();
    } catch (const std::exception &other) {
        qCWarning(logPublisher) << "Stage Message failed:" << other.what();
    } catch (...) {
    }
    // Both later handlers end here; something not derived from std::exception gets this text
    // without a log line.
    return StageMessageError::description(StageMessageError::response);
}

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, which
// rethrow_exception does not allow.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool showsOneOf(const QString &shown, const QStringList &texts)
{
    return std::any_of(
        texts.begin(), texts.end(), [&shown](const QString &text) { return canonicallyEqual(shown, text); });
}

// Only runStart asks this. A tick passes the snapshot to makeText as it is, even when absent, so
// this check does not end a session already sending.
bool isCurrent(const std::optional<WatchTimerSnapshot> &snapshot, Date now)
{
    return snapshot && snapshot->isValid() && snapshot->seconds && snapshot->isFresh(now);
}

} // namespace

StageMessagePublisher::StageMessagePublisher(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_status(u"Ready to connect"_s)
    , m_format([] { return StageMessageText::Format::countdown; })
{
}

StageMessagePublisher::~StageMessagePublisher()
{
    // The waiting coroutines resume from the event loop, find the publisher gone and end.
    if (m_operation)
        m_operation->cancel();
    if (m_task)
        m_task->cancel();
}

QCoro::Task<void> StageMessagePublisher::start(std::shared_ptr<StageMessageTransport> transport)
{
    // A call during a running operation or while sending is dropped, not queued, and its transport
    // is ignored. A failed or stopped publisher may start again.
    if (m_operation || m_state == State::sending)
        co_return;
    // Checking from this call on, so a caller reads it at once; the signals follow from the task.
    m_transport = transport;
    setStatus(u"Checking ProPresenter\u2026"_s);
    setState(State::checking);
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    std::function<QCoro::Task<void>(CancellationToken)> body
        = [publisher = QPointer(this), transport](
              CancellationToken token) { return runStart(publisher, transport, std::move(token)); };
    co_await runOperation(std::move(body));
}

QCoro::Task<void> StageMessagePublisher::stop()
{
    const QPointer<StageMessagePublisher> self(this);
    // A running start finishes first, so stop always restores what start began.
    while (self && m_operation) {
        // A copy, because the running operation resets m_operation in endOperation while this
        // coroutine still awaits it. The loop then looks again: with two stops waiting on one
        // start, the first to resume begins its own operation and the second waits for that too.
        const SharedTask<void> running = *m_operation;
        try {
            co_await running.value();
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    std::function<QCoro::Task<void>(CancellationToken)> body
        = [publisher = self](CancellationToken token) { return runStop(publisher, std::move(token)); };
    co_await runOperation(std::move(body));
}

// Runs the body of a start or stop as the one current operation. Its errors are swallowed here, so
// callers learn the outcome from the state and status and not from an exception.
QCoro::Task<void> StageMessagePublisher::runOperation(std::function<QCoro::Task<void>(CancellationToken)> body)
{
    const QPointer<StageMessagePublisher> self(this);
    // The local copy gives the comparison below its identity: by then m_operation may hold a later
    // operation begun by a slot, which must not be cleared.
    const SharedTask<void> operation = SharedTask<void>::start(std::move(body));
    m_operation = operation;
    try {
        co_await operation.value();
    } catch (...) {
    }
    // The operation clears itself; this covers one that ended early.
    if (self && m_operation && *m_operation == operation)
        m_operation.reset();
}

QCoro::Task<void> StageMessagePublisher::runStart(QPointer<StageMessagePublisher> publisher,
    std::shared_ptr<StageMessageTransport> transport, CancellationToken token)
{
    if (!publisher)
        co_return;
    Clock &clock = publisher->m_clock;
    const SnapshotClosure snapshot = publisher->m_snapshot;
    // start() has set the state; its signals are owed.
    if (!emitOwed(publisher))
        co_return;

    std::exception_ptr error;
    try {
        // Checked before any request, so without a current reading the start fails before
        // ProPresenter is contacted.
        if (!snapshot || !isCurrent(snapshot(), clock.now()))
            throw StageMessageError(StageMessageError::unavailable);
        co_await transport->checkVersion(token);
        if (!publisher)
            co_return;
        const QString message = co_await transport->readMessage(token);
        if (!publisher)
            co_return;
        // Both start as the message found. If the stage shows "Welcome", the first tick expects
        // "Welcome" and may replace it; from then on m_owned follows the confirmed texts while
        // m_original keeps "Welcome" for the restore.
        publisher->m_original = message;
        publisher->m_owned = message;
        publisher->m_pendingWrite.reset();
        // The first tick belongs to the start, so the state becomes sending only after a whole
        // tick has succeeded.
        co_await publisher->sendTick(clock.now(), token);
    } catch (...) {
        error = std::current_exception();
    }
    if (!publisher)
        co_return;
    endOperation(publisher, error, [publisher] {
        publisher->setStatus(u"Sending to Stage Message"_s);
        publisher->setState(State::sending);
        // The loop exists before endOperation emits the state signal, so a slot that calls stop()
        // at once finds a task to cancel.
        publisher->m_task = SharedTask<void>::start(
            [publisher](CancellationToken loopToken) { return runSendLoop(publisher, std::move(loopToken)); });
    });
}

QCoro::Task<void> StageMessagePublisher::runStop(QPointer<StageMessagePublisher> publisher, CancellationToken token)
{
    if (!publisher)
        co_return;
    // The restore must never interleave with a tick: end the loop first.
    if (publisher->m_task) {
        // Cancelling only asks the loop to end; awaiting it is what shows that a tick in flight
        // has finished.
        const SharedTask<void> task = *publisher->m_task;
        task.cancel();
        try {
            co_await task.value(token);
        } catch (...) {
        }
        if (!publisher)
            co_return;
        publisher->m_task.reset();
    }

    std::exception_ptr error;
    // Only a sending session is restored. After a failure the stage is left as it is, and stop
    // goes straight on to the stopped state.
    if (publisher->m_transport && publisher->m_owned && publisher->m_state == State::sending) {
        try {
            co_await publisher->restore(token);
        } catch (...) {
            error = std::current_exception();
        }
        if (!publisher)
            co_return;
    }

    // A failed restore ends in the failed state with m_owned kept, but a second stop does not try
    // again: it finds the state is not sending and only clears the fields.
    endOperation(publisher, error, [publisher] {
        publisher->m_owned.reset();
        publisher->m_pendingWrite.reset();
        publisher->setPresentedTimerID(std::nullopt);
        publisher->setStatus(u"Sending stopped"_s);
        publisher->setState(State::stopped);
    });
}

void StageMessagePublisher::endOperation(
    QPointer<StageMessagePublisher> publisher, const std::exception_ptr &error, const std::function<void()> &succeeded)
{
    // Reset before any signal goes out; otherwise a slot calling start() would be turned away by
    // the operation that is just ending.
    publisher->m_operation.reset();
    if (error)
        publisher->fail(error);
    else
        succeeded();
    emitOwed(publisher);
}

QCoro::Task<void> StageMessagePublisher::runSendLoop(QPointer<StageMessagePublisher> publisher, CancellationToken token)
{
    // Begins with the pause because runStart has already sent the first tick.
    while (publisher && !token.isCancelled()) {
        // The pause counts from the end of the previous tick, so a slow ProPresenter is never
        // asked faster than it answers.
        try {
            co_await publisher->m_clock.sleep(tickPause, token);
        } catch (...) {
            co_return;
        }
        if (!publisher || token.isCancelled())
            co_return;

        std::exception_ptr error;
        try {
            co_await publisher->sendTick(publisher->m_clock.now(), token);
        } catch (...) {
            error = std::current_exception();
        }
        if (!error)
            continue;
        // A request cut off by stop may report its own transport error rather than Cancelled.
        if (!publisher || token.isCancelled() || isCancellation(error))
            co_return;
        // This cancels and drops the very task the loop runs in, so nothing may follow but the
        // owed signals and the return.
        publisher->fail(error);
        emitOwed(publisher);
        co_return;
    }
}

// One tick: read the stage, make the text for `now`, announce it, write it if it differs, and
// confirm it by reading back. An exception leaves m_owned at the last confirmed text.
QCoro::Task<void> StageMessagePublisher::sendTick(Date now, CancellationToken token)
{
    const QPointer<StageMessagePublisher> self(this);
    const std::shared_ptr<StageMessageTransport> transport = m_transport;
    if (!transport || !m_owned)
        throw StageMessageError(StageMessageError::response);
    const QString owned = *m_owned;

    const QString current = co_await transport->readMessage(token);
    if (!self)
        throw Cancelled();
    if (!canonicallyEqual(current, owned))
        throw StageMessageError(StageMessageError::changed);

    const SnapshotClosure snapshotClosure = m_snapshot;
    const FormatClosure formatClosure = m_format;
    const std::optional<WatchTimerSnapshot> snapshot = snapshotClosure ? snapshotClosure() : std::nullopt;
    const QString text = StageMessageText::makeText(
        snapshot, now, formatClosure ? formatClosure() : StageMessageText::Format::countdown);
    const bool changes = !canonicallyEqual(text, owned);
    if (!self)
        throw Cancelled();
    // Announced before the write, so that the listener knows both texts the stage may show if the
    // application ends before the confirmation. An exception from the closure ends the tick with
    // nothing written.
    callHeartbeat(owned, changes ? std::optional<QString>(text) : std::nullopt);
    if (!self)
        throw Cancelled();

    if (changes) {
        token.throwIfCancelled();
        // Set after the cancellation check and before the request, so it names only a text whose
        // write may have reached the stage.
        m_pendingWrite = text;
        co_await transport->writeMessage(text, token);
        if (!self)
            throw Cancelled();
        if (!co_await readBack(text, QStringList(owned), token))
            throw StageMessageError(StageMessageError::acknowledgement);

        // Only a confirmed text becomes owned. Going from "5:00" to "4:59", a tick cut off earlier
        // leaves "5:00" owned and "4:59" pending, and restore accepts either.
        m_owned = text;
        m_pendingWrite.reset();
        callHeartbeat(text, std::nullopt);
        if (!self)
            throw Cancelled();
    }

    m_lastSent = text;
    // Owed after every completed tick, even when the text is the same as before; the setters below
    // owe a signal only for a change.
    m_owedSignals |= lastSentSignal;
    setPresentedTimerID(snapshot ? std::optional<QString>(snapshot->id) : std::nullopt);
    if (!emitOwed(self))
        throw Cancelled();
}

// Puts the original message back if the stage still shows one of our texts, and throws otherwise.
// m_owned must hold a value, which runStop checks first.
QCoro::Task<void> StageMessagePublisher::restore(CancellationToken token)
{
    const QPointer<StageMessagePublisher> self(this);
    const std::shared_ptr<StageMessageTransport> transport = m_transport;
    Clock &clock = m_clock;
    const QString original = m_original;
    // A tick cut off between its write and the confirmation leaves that text on stage.
    QStringList ours(*m_owned);
    if (m_pendingWrite)
        ours.append(*m_pendingWrite);

    const QString current = co_await transport->readMessage(token);
    if (!self)
        throw Cancelled();
    if (!showsOneOf(current, ours))
        throw StageMessageError(StageMessageError::changed);

    // Reports the text actually on stage as owned, which may be the unconfirmed one, and the
    // original as the text about to be written.
    callHeartbeat(current, original);
    if (!self)
        throw Cancelled();
    // An empty original means there was no message text to write back, so the message is cleared
    // instead.
    if (original.isEmpty())
        co_await transport->clearMessage(token);
    else
        co_await transport->writeMessage(original, token);
    if (!self)
        throw Cancelled();

    if (co_await readBack(original, ours, token))
        co_return;
    // Unlike a tick, the restore pauses once more after its last read before it gives up.
    co_await clock.sleep(confirmationPause, token);
    if (!self)
        throw Cancelled();
    throw StageMessageError(StageMessageError::acknowledgement);
}

// Waits for a write to show. True means the expected text appeared, false that a previous text was
// still there at the last read; a third text throws, as someone else has changed the message.
QCoro::Task<bool> StageMessagePublisher::readBack(QString expected, QStringList previous, CancellationToken token)
{
    const QPointer<StageMessagePublisher> self(this);
    const std::shared_ptr<StageMessageTransport> transport = m_transport;
    Clock &clock = m_clock;
    for (int read = 1;; ++read) {
        QString shown;
        try {
            shown = co_await transport->readMessage(token);
        } catch (const Cancelled &) {
            // Passed on unchanged, so that a stop is not taken for a failed response.
            throw;
        } catch (...) {
            throw StageMessageError(StageMessageError::response);
        }
        if (!self)
            throw Cancelled();
        // Tested before the previous texts because they can include the expected one: restoring an
        // original that equals the owned text must succeed at the first read.
        if (canonicallyEqual(shown, expected))
            co_return true;
        if (!showsOneOf(shown, previous))
            throw StageMessageError(StageMessageError::changed);
        // Leaves before the pause, so n reads have n - 1 pauses between them.
        if (read == confirmationReads)
            co_return false;
        co_await clock.sleep(confirmationPause, token);
        if (!self)
            throw Cancelled();
    }
}

void StageMessagePublisher::callHeartbeat(const QString &owned, const std::optional<QString> &pending) const
{
    // A copy, so a closure that replaces itself is not destroyed while it runs.
    const HeartbeatClosure heartbeat = m_heartbeat;
    if (heartbeat)
        heartbeat(m_original, owned, pending);
}

// Moves to the failed state without touching the stage. The signals are only recorded here; each
// caller runs emitOwed afterwards.
void StageMessagePublisher::fail(const std::exception_ptr &error)
{
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    setPresentedTimerID(std::nullopt);
    setStatus(describe(error));
    setState(State::failed);
}

bool StageMessagePublisher::emitOwed(QPointer<StageMessagePublisher> publisher)
{
    // Lowest bit first: the last text, the presented id, the status, then the state. A slot may
    // delete the publisher or start something that owes signals of its own.
    while (publisher && publisher->m_owedSignals) {
        // Isolates the lowest set bit: for binary 1100, 1100 & -1100 gives 0100, and 1000 is left
        // for the next round.
        const unsigned owed = publisher->m_owedSignals & -publisher->m_owedSignals;
        // Cleared before the emit, so a nested emitOwed does not send the signal twice and a
        // change made by a slot is owed anew.
        publisher->m_owedSignals &= ~owed;
        switch (owed) {
        case lastSentSignal: {
            // A local copy, since a slot may delete the publisher while later slots still read the
            // argument.
            const QString text = publisher->m_lastSent;
            Q_EMIT publisher->lastSentChanged(text);
            break;
        }
        case presentedTimerIDSignal: {
            const std::optional<QString> id = publisher->m_presentedTimerID;
            Q_EMIT publisher->presentedTimerIDChanged(id);
            break;
        }
        case statusSignal: {
            const QString status = publisher->m_status;
            Q_EMIT publisher->statusChanged(status);
            break;
        }
        case stateSignal:
            Q_EMIT publisher->stateChanged(publisher->m_state);
            break;
        }
    }
    // False tells the caller that a slot deleted the publisher and no member may be used any more.
    return bool(publisher);
}

void StageMessagePublisher::setState(State state)
{
    if (m_state == state)
        return;
    // Two changes before the next emitOwed give one signal, which carries the later value.
    m_state = state;
    m_owedSignals |= stateSignal;
}

void StageMessagePublisher::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    m_owedSignals |= statusSignal;
}

void StageMessagePublisher::setPresentedTimerID(const std::optional<QString> &id)
{
    if (m_presentedTimerID == id)
        return;
    m_presentedTimerID = id;
    m_owedSignals |= presentedTimerIDSignal;
}

} // namespace veltrane
