#include "platform/SharedTask.h"

namespace veltrane {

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
            token.throwIfCancelled();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace veltrane
