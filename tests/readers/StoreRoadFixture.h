#pragma once

// A store whose connections are real readers, for tests that follow a source the whole road:
// connected, live, stale when its peer goes, and back after the store's restart.
#include "tests/support/TimerStoreFixture.h"

#include "tests/support/StubEvents.h"

#include <functional>
#include <memory>

namespace veltrane::testing {

class StoreRoadFixture : public TimerStoreFixture {
protected:
    // The connections the store has asked for.
    int made = 0;

    // Seeds `source`, makes the store with `makeConnection` as its connection factory and
    // activates it with a first network identity.
    void activateWith(const SharedTimerSource &source, TimerConnectionFactory makeConnection)
    {
        seedSources({source});
        store = newStore(defaults, [this, makeConnection](const SharedTimerSource &s) {
            ++made;
            return makeConnection(s);
        });
        store->setActive(true);
        monitors.last()->push(NetworkPathStatus::satisfied);
        drainEvents();
    }

    bool waitFor(const SharedTimerSource &source, SourceConnection state)
    {
        return processEventsUntil([&] { return stateOf(source) == state; });
    }
};

} // namespace veltrane::testing
