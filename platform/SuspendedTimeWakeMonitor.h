#pragma once

#include "platform/Clock.h"
#include "platform/SharedTask.h"
#include "platform/WakeMonitor.h"

#include <functional>
#include <optional>

namespace veltrane {

// The machine's two monotonic clocks, read together: CLOCK_MONOTONIC stops while the machine is
// suspended and CLOCK_BOOTTIME does not, so the gap between them grows by each suspend.
struct MonotonicClockPair {
    Duration monotonic {0};
    Duration boot {0};
};

MonotonicClockPair readMonotonicClockPair();

// The wake monitor for a machine without logind: every checkInterval of continuous time it reads
// the pair of clocks and reports woke() when the gap grew by at least minimumSuspend since the
// last check. Both the sleeps (`clock`) and the pair are injected for tests. Started by the
// constructor; stops when destroyed. May be deleted from a slot of woke().
class SuspendedTimeWakeMonitor final : public WakeMonitor {
    Q_OBJECT

public:
    static constexpr Duration checkInterval {3};
    static constexpr Duration minimumSuspend {1};

    explicit SuspendedTimeWakeMonitor(Clock &clock,
        std::function<MonotonicClockPair()> readClocks = readMonotonicClockPair, QObject *parent = nullptr);
    ~SuspendedTimeWakeMonitor() override;

private:
    static QCoro::Task<void> run(QPointer<SuspendedTimeWakeMonitor> monitor, CancellationToken token);

    Clock &m_clock;
    std::function<MonotonicClockPair()> m_readClocks;
    std::optional<SharedTask<void>> m_task;
};

} // namespace veltrane
