/*
 * Keeps a stage message in memory and answers the transport's operations from it. Each operation
 * goes through begin(), which logs it and may throw, and through holdIfScripted(), which may
 * suspend it. Writes and clears change the text between those two steps, while a read looks at the
 * text after its hold. Delayed writes sit in m_pendingText until enough reads have counted them
 * down.
 */
#include "tests/support/FakeStageMessageTransport.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {

QCoro::Task<void> FakeStageMessageTransport::checkVersion(CancellationToken token)
{
    begin(Operation::checkVersion, u"version"_s);
    co_await holdIfScripted(Operation::checkVersion, token);
}

QCoro::Task<QString> FakeStageMessageTransport::readMessage(CancellationToken token)
{
    begin(Operation::readMessage, u"read"_s);
    co_await holdIfScripted(Operation::readMessage, token);
    // With a lag of 2, two reads answer the old text and count 2, 1, 0; the third finds 0 and
    // shows the new text. The value forever is -1, which never reaches 0 because it is not counted
    // down.
    if (m_pendingText) {
        if (m_pendingReads == 0) {
            m_message = *std::exchange(m_pendingText, std::nullopt);
        } else if (m_pendingReads != forever) {
            --m_pendingReads;
        }
    }
    co_return m_decomposed ? m_message.normalized(QString::NormalizationForm_D) : m_message;
}

QCoro::Task<void> FakeStageMessageTransport::writeMessage(QString text, CancellationToken token)
{
    begin(Operation::writeMessage, u"write "_s + text);
    // Applied before the hold, so a write cancelled while held has still changed the message, like
    // a request that arrived but whose answer was lost.
    apply(text);
    co_await holdIfScripted(Operation::writeMessage, token);
}

QCoro::Task<void> FakeStageMessageTransport::clearMessage(CancellationToken token)
{
    begin(Operation::clearMessage, u"clear"_s);
    apply(QString());
    co_await holdIfScripted(Operation::clearMessage, token);
}

void FakeStageMessageTransport::setMessage(QString text)
{
    m_message = std::move(text);
    m_pendingText.reset();
}

void FakeStageMessageTransport::failNext(Operation operation, std::exception_ptr error)
{
    m_failures[operation].push_back(std::move(error));
}

void FakeStageMessageTransport::holdNext(Operation operation, std::exception_ptr cancelError)
{
    // One hold is kept per operation, so a second call before the first is used replaces its
    // error.
    m_holds[operation] = cancelError ? std::move(cancelError) : std::make_exception_ptr(Cancelled());
}

void FakeStageMessageTransport::release(std::exception_ptr error)
{
    // A copy: the woken call may replace m_held before fail() or wake() returns.
    const Waker held = m_held;
    if (error)
        held.fail(std::move(error));
    else
        held.wake();
}

int FakeStageMessageTransport::count(Operation operation) const
{
    const auto it = m_counts.find(operation);
    return it == m_counts.end() ? 0 : it->second;
}

void FakeStageMessageTransport::begin(Operation operation, QString entry)
{
    m_calls.append(std::move(entry));
    ++m_counts[operation];
    // The hook runs before the failures are looked at, so it can still script a failure for this
    // very call.
    if (m_onCall)
        m_onCall(operation);
    auto &failures = m_failures[operation];
    if (!failures.empty()) {
        const std::exception_ptr error = failures.front();
        failures.pop_front();
        std::rethrow_exception(error);
    }
}

QCoro::Task<void> FakeStageMessageTransport::holdIfScripted(Operation operation, CancellationToken token)
{
    const auto hold = m_holds.find(operation);
    if (hold == m_holds.end())
        co_return;
    const std::exception_ptr cancelError = hold->second;
    m_holds.erase(hold);
    m_heldCallEnded = false;

    WaitPoint wait(token);
    m_held = wait.waker();
    std::exception_ptr outcome;
    try {
        co_await wait;
    } catch (const Cancelled &) {
        outcome = cancelError;
    } catch (...) {
        outcome = std::current_exception();
    }
    // The fake outlives every caller in the tests, so it is safe to touch here.
    m_heldCallEnded = true;
    // Cleared on both ways out, so isHolding() is false before the outcome is thrown.
    m_held = Waker();
    if (outcome)
        std::rethrow_exception(outcome);
}

void FakeStageMessageTransport::apply(QString text)
{
    if (m_writeLag == 0) {
        setMessage(std::move(text));
        return;
    }
    // A newer write replaces one still pending and starts the count again.
    m_pendingText = std::move(text);
    m_pendingReads = m_writeLag;
}

} // namespace veltrane::testing
