#pragma once

#include "model/TimerRequestBudget.h"
#include "platform/Clock.h"

namespace veltrane {

// The clock and the three request budgets, all on that clock. The composition root makes one for
// the process (on the system clock) and passes it, or its parts, to whatever it builds; a test
// makes its own on its virtual clock. Nothing else defaults to a clock or a budget, so an object
// under test cannot wait on the real clock while the test drives a virtual one.
//
// Main thread only. The clock must outlive this object, and this object every one that keeps
// one of its budgets.
struct ClockAndBudgets {
    explicit ClockAndBudgets(Clock &clock)
        : clock(clock)
        , shared(TimerRequestBudget::sharedLimits, clock)
        , planningCenter(TimerRequestBudget::planningCenterLimits, clock)
        , resiStudio(TimerRequestBudget::resiStudioLimits, clock)
    {
    }
    ClockAndBudgets(const ClockAndBudgets &) = delete;
    ClockAndBudgets &operator=(const ClockAndBudgets &) = delete;

    Clock &clock;
    TimerRequestBudget shared; // cloud requests that carry a bearer token, keyed by host
    TimerRequestBudget planningCenter; // the Planning Center client, one key
    TimerRequestBudget resiStudio; // the Resi Studio transport, one key
};

} // namespace veltrane
