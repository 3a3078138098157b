#pragma once

#include "model/WatchTimerSnapshot.h"

#include <QString>

#include <functional>
#include <optional>

namespace veltrane {

class TimerStore;

// The full-screen display of one countdown. Main thread only.
class MacTimerDisplay {
public:
    // The countdown's current snapshot, asked for again on every redraw; none once it is gone.
    using Lookup = std::function<std::optional<WatchTimerSnapshot>(const QString &id)>;

    virtual ~MacTimerDisplay() = default;

    // Shows the countdown in the one full-screen window, made on first use, and brings it to the
    // front.
    virtual void show(const WatchTimerSnapshot &snapshot, TimerStore &store, Lookup lookup) = 0;
};

// Until the full-screen window is built: records what it was asked to show.
class MacTimerDisplayStandIn final : public MacTimerDisplay {
public:
    void show(const WatchTimerSnapshot &snapshot, TimerStore &, Lookup lookup) override
    {
        shown.append(snapshot);
        lastLookup = std::move(lookup);
    }

    QList<WatchTimerSnapshot> shown;
    Lookup lastLookup;
};

} // namespace veltrane
