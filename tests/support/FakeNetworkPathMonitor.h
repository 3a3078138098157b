#pragma once

#include "platform/NetworkPathMonitor.h"

#include <functional>
#include <memory>

namespace veltrane::testing {

// A path monitor the test drives. start() records the handler and reports nothing by itself:
// the test pushes every status, the first one included. push() calls the handler at once,
// synchronously, inside the push; a fake that is not started, or was cancelled, ignores it.
class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
    FakeNetworkPathMonitor() = default;
    ~FakeNetworkPathMonitor() override;

    FakeNetworkPathMonitor(const FakeNetworkPathMonitor &) = delete;
    FakeNetworkPathMonitor &operator=(const FakeNetworkPathMonitor &) = delete;

    void start(std::function<void(NetworkPathStatus)> handler) override;
    void cancel() override;

    // Returns whether the handler was called.
    bool push(NetworkPathStatus status);

    int startCount() const { return m_startCount; }
    int cancelCount() const { return m_cancelCount; }
    // Started and not cancelled since.
    bool isRunning() const { return bool(m_handler); }

private:
    friend class FakeNetworkPathMonitorFactory;
    std::function<void(NetworkPathStatus)> m_handler;
    int m_startCount = 0;
    int m_cancelCount = 0;
    std::function<void()> m_onDestroyed;
};

// Hands the code under test fakes through factory() and keeps an eye on the newest one, which
// the code under test owns: last() is null once that fake has been destroyed. The factory
// function may outlive this object.
class FakeNetworkPathMonitorFactory {
public:
    FakeNetworkPathMonitorFactory();

    NetworkPathMonitorFactory factory() const;

    // The most recently made fake while it exists, else null.
    FakeNetworkPathMonitor *last() const;
    int madeCount() const;
    int destroyedCount() const;

private:
    struct State {
        FakeNetworkPathMonitor *last = nullptr;
        int made = 0;
        int destroyed = 0;
    };
    std::shared_ptr<State> m_state;
};

} // namespace veltrane::testing
