/*
 * Collects the ends of child tasks in a state shared by the group, its children and the callers of
 * next(), so that these can outlive the group. An ending child records its error, queues its index
 * and has the waiter woken; next() drains that queue, while waitForAll() awaits the children's own
 * handles. Cancelling only sets a flag and cancels the children's tokens: the children still end
 * by themselves and report.
 */
#include "platform/SharedTask.h"

namespace veltrane {

void detail::TaskGroupState::childEnded(std::size_t index, std::exception_ptr error)
{
    errors[index] = std::move(error);
    ended.push_back(index);
    wakeLater(QCoreApplication::instance(), waiter);
}

TaskGroup::TaskGroup(CancellationToken parent)
{
    m_cancelled = parent.isCancelled();
    m_parentRegistration = parent.onCancel([this] { cancelAll(); });
}

TaskGroup::~TaskGroup()
{
    cancelAll();
}

void TaskGroup::cancelAll()
{
    m_cancelled = true;
    for (const auto &child : m_children)
        child.cancel();
}

QCoro::Task<void> TaskGroup::waitForAll(CancellationToken token)
{
    // Copies: the group may be destroyed while we wait; the children's states outlive it.
    const auto children = m_children;
    std::exception_ptr firstError;
    for (const auto &child : children) {
        try {
            co_await child.value(token);
        } catch (const Cancelled &) {
            // Cancelled can come from this wait or from the child. Only the first ends the loop; a
            // cancelled child just counts as finished.
            token.throwIfCancelled();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

QCoro::Task<std::optional<std::size_t>> TaskGroup::next(CancellationToken token)
{
    // Only the shared state after a wait: the group may be gone by then.
    const auto state = m_state;
    while (state->ended.empty()) {
        if (state->taken == state->added)
            co_return std::nullopt;
        WaitPoint wait(token);
        state->waiter = wait.waker();
        co_await wait;
    }
    const std::size_t index = state->ended.front();
    state->ended.pop_front();
    ++state->taken;
    // The child already counts as taken, so after a rethrown error the following call goes on to
    // the next one.
    if (const std::exception_ptr error = state->errors[index]) {
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled &) {
        }
    }
    co_return index;
}

} // namespace veltrane
