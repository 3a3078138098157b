/*
 * Keeps a flag and a map of handlers in one state that sources and tokens own and registrations
 * only watch. Cancelling sets the flag at once and posts a call that empties the map from the
 * event loop. The posted calls hold the state weakly, so handlers still waiting are dropped when
 * the last source and token go first.
 */
#include "platform/Cancellation.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace veltrane {

CancellationRegistration::CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id)
    : m_state(std::move(state))
    , m_id(id)
{
}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationRegistration &CancellationRegistration::operator=(CancellationRegistration &&other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

void CancellationRegistration::reset()
{
    // Harmless after the handler has run or on an empty registration: its id is no longer in the
    // map, and ids start at 1, so 0 matches nothing.
    if (auto state = m_state.lock())
        state->handlers.erase(m_id);
    m_state.reset();
    m_id = 0;
}

bool CancellationToken::isCancelled() const
{
    return m_state && m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw Cancelled();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> handler) const
{
    if (!m_state)
        return {};
    const auto id = m_state->nextID++;
    m_state->handlers.emplace(id, std::move(handler));
    if (m_state->cancelled) {
        // Already cancelled: deliver from the event loop as for any other cancel.
        std::weak_ptr<detail::CancellationState> weak = m_state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, id] {
                if (auto state = weak.lock()) {
                    // Taken out of the map before the call, so the handler may reset its own
                    // registration while it runs.
                    auto node = state->handlers.extract(id);
                    if (!node.empty())
                        node.mapped()();
                }
            },
            Qt::QueuedConnection);
    }
    return CancellationRegistration(m_state, id);
}

CancellationSource::CancellationSource()
    : m_state(std::make_shared<detail::CancellationState>())
{
}

CancellationSource CancellationSource::linkedTo(const CancellationToken &parent)
{
    CancellationSource source;
    std::weak_ptr<detail::CancellationState> weak = source.m_state;
    // The link lives in the child's state, so it ends with the child; a strong capture would let
    // the parent keep the child alive. The child's flag follows the parent's one event loop turn
    // later.
    source.m_state->parentLink = parent.onCancel([weak] {
        if (auto state = weak.lock()) {
            CancellationSource child;
            child.m_state = state;
            child.cancel();
        }
    });
    // The link would deliver only from the event loop; this way the source is returned already
    // cancelled.
    if (parent.isCancelled())
        source.cancel();
    return source;
}

CancellationToken CancellationSource::token() const
{
    return CancellationToken(m_state);
}

bool CancellationSource::isCancelled() const
{
    return m_state->cancelled;
}

void CancellationSource::cancel() const
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    if (m_state->handlers.empty())
        return;
    // Handlers run from the event loop, one by one, each only if still registered then.
    std::weak_ptr<detail::CancellationState> weak = m_state;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            auto state = weak.lock();
            // Lowest id first, so in order of registration; the map is read afresh each time
            // because a handler may add or drop others.
            while (state && !state->handlers.empty()) {
                auto node = state->handlers.extract(state->handlers.begin());
                node.mapped()();
            }
        },
        Qt::QueuedConnection);
}

} // namespace veltrane
