/*
 * Lets a test push network statuses into the handler the code under test registered, and counts
 * what happens to each fake. The factory closure and the test's factory object share one State;
 * each fake reports its own destruction there through m_onDestroyed.
 */
#include "tests/support/FakeNetworkPathMonitor.h"

namespace veltrane::testing {

FakeNetworkPathMonitor::~FakeNetworkPathMonitor()
{
    if (m_onDestroyed)
        m_onDestroyed();
}

void FakeNetworkPathMonitor::start(std::function<void(NetworkPathStatus)> handler)
{
    ++m_startCount;
    m_handler = std::move(handler);
}

void FakeNetworkPathMonitor::cancel()
{
    ++m_cancelCount;
    m_handler = nullptr;
}

bool FakeNetworkPathMonitor::push(NetworkPathStatus status)
{
    if (!m_handler)
        return false;
    // A copy: the handler may cancel or destroy this fake.
    const auto handler = m_handler;
    handler(status);
    return true;
}

FakeNetworkPathMonitorFactory::FakeNetworkPathMonitorFactory()
    : m_state(std::make_shared<State>())
{
}

NetworkPathMonitorFactory FakeNetworkPathMonitorFactory::factory() const
{
    return [state = m_state]() -> std::unique_ptr<NetworkPathMonitor> {
        auto fake = std::make_unique<FakeNetworkPathMonitor>();
        FakeNetworkPathMonitor *raw = fake.get();
        // The weak pointer keeps a fake that outlives the factory from holding or touching a dead
        // State.
        fake->m_onDestroyed = [weakState = std::weak_ptr<State>(state), raw] {
            if (const auto s = weakState.lock()) {
                ++s->destroyed;
                // With fakes A then B made, destroying A leaves last at B; the pointer is cleared
                // only by the fake it names.
                if (s->last == raw)
                    s->last = nullptr;
            }
        };
        state->last = raw;
        ++state->made;
        return fake;
    };
}

FakeNetworkPathMonitor *FakeNetworkPathMonitorFactory::last() const
{
    return m_state->last;
}

int FakeNetworkPathMonitorFactory::madeCount() const
{
    return m_state->made;
}

int FakeNetworkPathMonitorFactory::destroyedCount() const
{
    return m_state->destroyed;
}

} // namespace veltrane::testing
