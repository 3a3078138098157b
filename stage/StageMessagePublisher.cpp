#include "stage/StageMessagePublisher.h"

#include "platform/DescribedError.h"
#include "platform/Text.h"
#include "stage/message/StageMessageError.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// The text users see for an error: ours carry it, a transport or JSON error has its own.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DescribedError &described) {
        return described.errorDescription();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return StageMessageError::description(StageMessageError::response);
    }
}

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
    m_lifetime.cancel();
    if (m_task)
        m_task->cancel();
}

QCoro::Task<void> StageMessagePublisher::start(std::shared_ptr<StageMessageTransport> transport)
{
    if (m_operationInProgress || m_state == State::sending)
        co_return;
    const QPointer<StageMessagePublisher> self(this);
    const CancellationToken token = m_lifetime.token();
    m_operationInProgress = true;
    m_transport = transport;
    setStatus(u"Checking ProPresenter\u2026"_s);
    setState(State::checking);

    std::exception_ptr error;
    try {
        const SnapshotClosure snapshot = m_snapshot;
        if (!snapshot || !isCurrent(snapshot(), m_clock.now()))
            throw StageMessageError(StageMessageError::unavailable);
        co_await transport->checkVersion(token);
        if (!self)
            co_return;
        const QString message = co_await transport->readMessage(token);
        if (!self)
            co_return;
        m_original = message;
        m_owned = message;
        m_pendingWrite.reset();
        co_await sendTick(m_clock.now(), token);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;

    if (error) {
        fail(error);
    } else {
        setStatus(u"Sending to Stage Message"_s);
        setState(State::sending);
        m_task = SharedTask<void>::start(
            [publisher = self](CancellationToken loopToken) { return runSendLoop(publisher, std::move(loopToken)); });
    }
    m_operationInProgress = false;
}

QCoro::Task<void> StageMessagePublisher::stop()
{
    const QPointer<StageMessagePublisher> self(this);
    const CancellationToken token = m_lifetime.token();
    Clock &clock = m_clock;

    // A running start finishes first, so stop always restores what start began.
    while (m_operationInProgress) {
        try {
            co_await clock.sleep(operationPollPause, token);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    m_operationInProgress = true;

    // The restore must never interleave with a tick: end the loop first.
    if (m_task) {
        const SharedTask<void> task = *m_task;
        task.cancel();
        try {
            co_await task.value(token);
        } catch (...) {
        }
        if (!self)
            co_return;
        m_task.reset();
    }

    std::exception_ptr error;
    if (m_transport && m_owned && m_state == State::sending) {
        try {
            co_await restore(token);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
    }

    if (error) {
        fail(error);
    } else {
        m_owned.reset();
        m_pendingWrite.reset();
        setPresentedTimerID(std::nullopt);
        setStatus(u"Sending stopped"_s);
        setState(State::stopped);
    }
    m_operationInProgress = false;
}

QCoro::Task<void> StageMessagePublisher::runSendLoop(QPointer<StageMessagePublisher> publisher, CancellationToken token)
{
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
        publisher->fail(error);
        co_return;
    }
}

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
    callHeartbeat(owned, changes ? std::optional<QString>(text) : std::nullopt);

    if (changes) {
        token.throwIfCancelled();
        m_pendingWrite = text;
        co_await transport->writeMessage(text, token);
        if (!self)
            throw Cancelled();
        if (!co_await readBack(text, QStringList(owned), token))
            throw StageMessageError(StageMessageError::acknowledgement);

        m_owned = text;
        m_pendingWrite.reset();
        callHeartbeat(text, std::nullopt);
    }

    m_lastSent = text;
    Q_EMIT lastSentChanged(m_lastSent);
    setPresentedTimerID(snapshot ? std::optional<QString>(snapshot->id) : std::nullopt);
}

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

    callHeartbeat(current, original);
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
            throw;
        } catch (...) {
            throw StageMessageError(StageMessageError::response);
        }
        if (!self)
            throw Cancelled();
        if (canonicallyEqual(shown, expected))
            co_return true;
        if (!showsOneOf(shown, previous))
            throw StageMessageError(StageMessageError::changed);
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

void StageMessagePublisher::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void StageMessagePublisher::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}

void StageMessagePublisher::setPresentedTimerID(const std::optional<QString> &id)
{
    if (m_presentedTimerID == id)
        return;
    m_presentedTimerID = id;
    Q_EMIT presentedTimerIDChanged(id);
}

} // namespace veltrane
