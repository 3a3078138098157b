#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h).
#include <QString>

#include "VeltraneMac/MacLocalTimer.h"
#include "model/WatchTimerSnapshot.h"

#include <functional>

class QMenu;

namespace veltrane {

class VeltraneMacModel;

// What the "Edit Timer…" and "Remove Timer…" items of a countdown ask the window for.
struct TimerMenuRequests {
    // "Edit Timer…" of a built-in countdown: its editor.
    std::function<void(const MacLocalTimer &)> editLocalTimer;
    // "Edit Timer…" of any other countdown: the rename sheet.
    std::function<void(const WatchTimerSnapshot &)> editCountdown;
    std::function<void(const WatchTimerSnapshot &)> remove;
};

// The requests as the signals of `requester` (the list or the detail pane), which has
// editLocalTimerRequested, editCountdownRequested and removalRequested.
template <typename Requester> TimerMenuRequests requestsBySignals(Requester *requester)
{
    return {
        .editLocalTimer = [requester](const MacLocalTimer &timer) { Q_EMIT requester->editLocalTimerRequested(timer); },
        .editCountdown
        = [requester](const WatchTimerSnapshot &snapshot) { Q_EMIT requester->editCountdownRequested(snapshot); },
        .remove = [requester](const WatchTimerSnapshot &snapshot) { Q_EMIT requester->removalRequested(snapshot); },
    };
}

// Adds "Edit Timer…" and "Remove Timer…" for `snapshot` to `menu`, named `editName` and
// `removeName`, both disabled when the model refuses to change the countdown. Whether the
// countdown is built-in is decided when the item is chosen. `model` must outlive the menu.
void addTimerMenuItems(QMenu &menu, VeltraneMacModel &model, const WatchTimerSnapshot &snapshot,
    const QString &editName, const QString &removeName, TimerMenuRequests requests);

} // namespace veltrane
