#pragma once

#include "platform/Cancellation.h"

#include <coroutine>
#include <exception>
#include <memory>

class QObject;

namespace veltrane {

namespace detail {
struct WaitState;
struct WakerLink;
} // namespace detail

// The far end of a WaitPoint: whoever holds a Waker resumes the waiting coroutine. When the
// last Waker of a wait goes away without waking it (its owner was deleted), the waiter resumes
// with Cancelled from the event loop instead of hanging forever. Copies share one wait.
class Waker {
public:
    Waker() = default;
    // Resumes the waiter now, on this (the main) thread; it continues until its next suspension.
    void wake() const;
    // Resumes the waiter now; its co_await throws `error`.
    void fail(std::exception_ptr error) const;
    // Neither woken nor cancelled yet.
    bool isWaiting() const;

private:
    friend class WaitPoint;
    explicit Waker(std::shared_ptr<detail::WakerLink> link)
        : m_link(std::move(link))
    {
    }
    std::shared_ptr<detail::WakerLink> m_link;
};

// Takes the waker out of `slot` and wakes it (or fails it with `error`) on the next turn of the
// event loop, never inside the signal that caused it; nothing happens when the slot holds no
// waiting waker. `context` ends the delivery if it is destroyed first.
void wakeLater(QObject *context, Waker &slot, std::exception_ptr error = nullptr);

// One coroutine suspends on a WaitPoint (co_await) until a Waker wakes it or its token is
// cancelled; a cancelled wait throws Cancelled. A wake that comes before the co_await is kept.
// Lives in the waiting coroutine's frame; single use (copies share the one wait).
class WaitPoint {
public:
    explicit WaitPoint(CancellationToken token = {});

    Waker waker();

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume();

private:
    std::shared_ptr<detail::WaitState> m_state;
};

} // namespace veltrane
