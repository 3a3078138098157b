#pragma once

#include "platform/Cancellation.h"
#include "platform/WaitPoint.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace veltrane {

namespace detail {

template <typename T> struct SharedTaskState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    CancellationSource source;
    std::function<QCoro::Task<T>(CancellationToken)> body;
    bool finished = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<Waker> waiters;

    void finish()
    {
        finished = true;
        body = nullptr; // drop captures as soon as the work is over
        auto pending = std::move(waiters);
        for (const auto &waiter : pending)
            waiter.wake();
    }
};

template <typename T> QCoro::Task<void> runSharedTask(std::shared_ptr<SharedTaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await state->body(state->source.token());
            state->value.emplace();
        } else {
            state->value.emplace(co_await state->body(state->source.token()));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finish();
}

} // namespace detail

// A detached piece of main-thread work with a handle, in the manner of an unstructured task:
// it starts on the next turn of the event loop (so the code that starts it finishes first),
// can be cancelled, and any number of callers can await its one result (single flight: a
// token refresh that many requests wait for). Copies of the handle share the task. Dropping
// every handle does not stop the work; owners cancel what they start when they stop.
//
// The body receives the task's cancellation token and owns its captures for as long as it runs.
template <typename T = void> class SharedTask {
public:
    SharedTask() = default;

    template <typename Body> static SharedTask start(Body body)
    {
        SharedTask task;
        task.m_state = std::make_shared<detail::SharedTaskState<T>>();
        task.m_state->body = std::move(body);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [state = task.m_state] { detail::runSharedTask<T>(state); },
            Qt::QueuedConnection);
        return task;
    }

    bool isValid() const { return bool(m_state); }
    bool isFinished() const { return m_state && m_state->finished; }
    bool isCancelled() const { return m_state && m_state->source.isCancelled(); }

    // Cancels the body's token. The body ends when it next awaits something cancellable.
    void cancel() const
    {
        if (m_state)
            m_state->source.cancel();
    }

    // Awaits the task's result (or rethrows its error). `token` cancels only this wait, not
    // the shared work.
    QCoro::Task<T> value(CancellationToken token = {}) const
    {
        auto state = m_state;
        if (!state)
            throw Cancelled();
        if (!state->finished) {
            WaitPoint wait(token);
            state->waiters.push_back(wait.waker());
            co_await wait;
        }
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy for each awaiter: `co_return *state->value;` would pick return_value(U&&) and
        // move the shared result out, leaving later awaiters an empty value.
        if constexpr (!std::is_void_v<T>)
            co_return T(*state->value);
    }

    bool operator==(const SharedTask &other) const { return m_state == other.m_state; }

private:
    std::shared_ptr<detail::SharedTaskState<T>> m_state;
};

namespace detail {
// What a group's children report as they end, shared with them so that a child may outlive
// its group.
struct TaskGroupState {
    std::size_t added = 0;
    std::size_t taken = 0;
    std::deque<std::size_t> ended;
    std::vector<std::exception_ptr> errors;
    Waker waiter;

    void childEnded(std::size_t index, std::exception_ptr error);
};
} // namespace detail

// Runs child tasks (a task group): wait for all of them, or take them one by one as they end.
// Destroying the group, or cancelAll(), cancels every child. Children report results through
// what they capture; the index add() gives tells which child ended.
class TaskGroup {
public:
    explicit TaskGroup(CancellationToken parent = {});
    TaskGroup(const TaskGroup &) = delete;
    TaskGroup &operator=(const TaskGroup &) = delete;
    ~TaskGroup();

    // Starts a child on the next turn of the event loop; `body(token)` returns QCoro::Task<void>.
    // A child added after cancellation starts with its token already cancelled. Returns the
    // child's index, counting from 0 in the order of adding.
    template <typename Body> std::size_t add(Body body)
    {
        const std::size_t index = m_state->added++;
        m_state->errors.emplace_back();
        auto task = SharedTask<void>::start(
            [body = std::move(body), state = m_state, index](CancellationToken token) mutable -> QCoro::Task<void> {
                try {
                    co_await body(token);
                } catch (...) {
                    state->childEnded(index, std::current_exception());
                    throw;
                }
                state->childEnded(index, nullptr);
            });
        if (m_cancelled)
            task.cancel();
        m_children.push_back(std::move(task));
        return index;
    }

    // Resumes when every child added so far has finished (successfully or not). Rethrows the
    // first child error other than Cancelled after all have finished.
    QCoro::Task<void> waitForAll(CancellationToken token = {});
    // The index of the next child to end that was not taken yet, in the order they ended
    // (resuming from the event loop, never inside the child's own ending); none once every
    // child added so far has been taken. A child's error other than Cancelled is rethrown when
    // that child is taken. `token` cancels only this wait.
    QCoro::Task<std::optional<std::size_t>> next(CancellationToken token = {});
    void cancelAll();
    bool isCancelled() const { return m_cancelled; }

private:
    bool m_cancelled = false;
    std::shared_ptr<detail::TaskGroupState> m_state = std::make_shared<detail::TaskGroupState>();
    CancellationRegistration m_parentRegistration;
    std::vector<SharedTask<void>> m_children;
};

} // namespace veltrane
