#pragma once

#include "model/WatchTimerSnapshot.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace veltrane {

class TimerStore;

// The full-screen display of one countdown, as the application model holds it: the window
// itself lives in stage/ui (MacTimerDisplay), which the model library does not link. Main thread
// only.
class TimerDisplay {
public:
    // The countdown's current snapshot, asked for again on every redraw; none once it is gone.
    using Lookup = std::function<std::optional<WatchTimerSnapshot>(const QString &id)>;

    virtual ~TimerDisplay() = default;

    // Shows the countdown in the one full-screen window, made on first use, and brings it to the
    // front. `store` must outlive the display.
    virtual void show(const WatchTimerSnapshot &snapshot, TimerStore &store, Lookup lookup) = 0;
};

// Where no window can be made (the model's tests): records what it was asked to show.
class TimerDisplayStandIn final : public TimerDisplay {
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
