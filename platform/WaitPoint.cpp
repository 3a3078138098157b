/*
 * Lets one coroutine sleep until it is woken, failed or cancelled. The WaitPoint and its Wakers
 * share a WaitState; the first outcome moves it out of pending, and finish ignores later ones.
 * await_suspend stores the handle that finish resumes, and await_resume turns the outcome into a
 * plain return or an exception.
 */
#include "platform/WaitPoint.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace veltrane {

namespace detail {

struct WaitState {
    enum class Phase { pending, woken, failed, cancelled };

    Phase phase = Phase::pending;
    std::exception_ptr error;
    std::coroutine_handle<> handle;
    CancellationToken token;
    CancellationRegistration cancelRegistration;
    // Weak, because WakerLink owns the state; a strong pointer back would form a cycle and
    // ~WakerLink would never run.
    std::weak_ptr<struct WakerLink> link;

    void finish(Phase outcome, std::exception_ptr failure = {})
    {
        if (phase != Phase::pending)
            return;
        phase = outcome;
        error = std::move(failure);
        cancelRegistration.reset();
        // Resuming comes last because the coroutine may run to its end and destroy its WaitPoint.
        // When the wake precedes the co_await there is no handle yet, and await_ready later skips
        // the suspension.
        if (auto h = std::exchange(handle, {}))
            h.resume();
    }
};

// Shared by all copies of one wait's Waker; its end means nobody can wake the waiter any more.
struct WakerLink {
    std::shared_ptr<WaitState> state;

    ~WakerLink()
    {
        if (!state || state->phase != WaitState::Phase::pending)
            return;
        std::weak_ptr<WaitState> weak = state;
        // Queued, so that the coroutine does not run inside the destructor of whoever dropped the
        // last Waker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (auto s = weak.lock())
                    s->finish(WaitState::Phase::cancelled);
            },
            Qt::QueuedConnection);
    }
};

} // namespace detail

using detail::WaitState;

void Waker::wake() const
{
    if (m_link)
        m_link->state->finish(WaitState::Phase::woken);
}

void Waker::fail(std::exception_ptr error) const
{
    if (m_link)
        m_link->state->finish(WaitState::Phase::failed, std::move(error));
}

bool Waker::isWaiting() const
{
    return m_link && m_link->state->phase == WaitState::Phase::pending;
}

WaitPoint::WaitPoint(CancellationToken token)
    : m_state(std::make_shared<WaitState>())
{
    m_state->token = std::move(token);
    if (m_state->token.isCancelled()) {
        m_state->phase = WaitState::Phase::cancelled;
        return;
    }
    std::weak_ptr<WaitState> weak = m_state;
    // A strong capture could let the state keep itself alive through its own registration.
    m_state->cancelRegistration = m_state->token.onCancel([weak] {
        if (auto s = weak.lock())
            s->finish(WaitState::Phase::cancelled);
    });
}

Waker WaitPoint::waker()
{
    auto link = m_state->link.lock();
    if (!link) {
        link = std::make_shared<detail::WakerLink>();
        link->state = m_state;
        m_state->link = link;
    }
    return Waker(link);
}

bool WaitPoint::await_ready() const noexcept
{
    return m_state->phase != WaitState::Phase::pending;
}

void WaitPoint::await_suspend(std::coroutine_handle<> handle)
{
    m_state->handle = handle;
}

void WaitPoint::await_resume()
{
    // Cancellation wins over a wake that raced it, so a cancelled caller never carries on.
    if (m_state->phase == WaitState::Phase::cancelled || m_state->token.isCancelled())
        throw Cancelled();
    if (m_state->phase == WaitState::Phase::failed)
        std::rethrow_exception(m_state->error);
}

void wakeLater(QObject *context, Waker &slot, std::exception_ptr error)
{
    // With the slot emptied at once, a repeated signal before delivery finds no waker to wake.
    Waker waker = std::exchange(slot, Waker());
    if (!waker.isWaiting())
        return;
    QMetaObject::invokeMethod(
        context,
        [waker, error] {
            if (error)
                waker.fail(error);
            else
                waker.wake();
        },
        Qt::QueuedConnection);
}

} // namespace veltrane
