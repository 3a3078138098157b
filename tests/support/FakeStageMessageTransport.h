#pragma once

#include "platform/Cancellation.h"
#include "platform/WaitPoint.h"
#include "stage/message/StageMessageTransport.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>

namespace veltrane::testing {

// ProPresenter's Stage Message behind the transport interface, without a network: each
// operation answers at once unless the test scripted otherwise. It records every call, can make
// writes show up late or never, fail or hold chosen calls, and lets a hook act as the operator
// while a call is under way.
//
// Calls are logged as "version", "read", "write <text>" and "clear".
class FakeStageMessageTransport final : public StageMessageTransport {
public:
    enum class Operation { checkVersion, readMessage, writeMessage, clearMessage };

    static constexpr int forever = -1;

    QCoro::Task<void> checkVersion(CancellationToken token = {}) override;
    QCoro::Task<QString> readMessage(CancellationToken token = {}) override;
    QCoro::Task<void> writeMessage(QString text, CancellationToken token = {}) override;
    QCoro::Task<void> clearMessage(CancellationToken token = {}) override;

    // What ProPresenter shows. setMessage is the operator typing (it drops a write still on its
    // way).
    QString message() const { return m_message; }
    void setMessage(QString text);

    // A write or clear shows only after `reads` more reads answered the old text; forever: never.
    void setWriteLag(int reads) { m_writeLag = reads; }
    // Reads answer in decomposed form (NFD), as another program might store the text.
    void setAnswersDecomposed(bool decomposed) { m_decomposed = decomposed; }

    // The next call of `operation` throws `error` and has no effect.
    void failNext(Operation operation, std::exception_ptr error);
    // The next call of `operation` takes effect and then waits until release() or until its
    // token is cancelled, when it throws `cancelError` (Cancelled unless given: a real request
    // cut off may report its own transport error instead).
    void holdNext(Operation operation, std::exception_ptr cancelError = {});
    bool isHolding() const { return m_held.isWaiting(); }
    // Lets the held call finish normally, or throw `error`.
    void release(std::exception_ptr error = {});
    // Whether a held call has resumed, by release or cancellation.
    bool heldCallEnded() const { return m_heldCallEnded; }

    // Called at the start of every operation, after it is logged.
    void setOnCall(std::function<void(Operation)> hook) { m_onCall = std::move(hook); }

    const QStringList &calls() const { return m_calls; }
    int count(Operation operation) const;

private:
    // Logs, runs the hook and throws a scripted failure.
    void begin(Operation operation, QString entry);
    QCoro::Task<void> holdIfScripted(Operation operation, CancellationToken token);
    void apply(QString text);

    QString m_message;
    std::optional<QString> m_pendingText;
    int m_pendingReads = 0;
    int m_writeLag = 0;
    bool m_decomposed = false;

    std::map<Operation, std::deque<std::exception_ptr>> m_failures;
    std::map<Operation, std::exception_ptr> m_holds;
    Waker m_held;
    bool m_heldCallEnded = false;

    std::function<void(Operation)> m_onCall;
    QStringList m_calls;
    std::map<Operation, int> m_counts;
};

} // namespace veltrane::testing
