/*
 * Adds the edit and remove actions for one countdown to a menu and hands each choice to the
 * caller's callbacks; nothing is edited or removed here.
 */
#include "VeltraneMac/ui/TimerMenuItems.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"

#include <QAction>
#include <QMenu>

namespace veltrane {

void addTimerMenuItems(QMenu &menu, VeltraneMacModel &model, const WatchTimerSnapshot &snapshot,
    const QString &editName, const QString &removeName, TimerMenuRequests requests)
{
    const bool changeable = model.canChangeTimer(snapshot.id);
    QAction *const edit = menu.addAction(QStringLiteral("Edit Timer\u2026"));
    edit->setObjectName(editName);
    edit->setEnabled(changeable);
    // Snapshot and callbacks are copied because the action fires after this function has returned.
    // The timer is looked up at that moment, so the editor gets its current state.
    QObject::connect(edit, &QAction::triggered, &menu, [&model, snapshot, requests] {
        if (const std::optional<MacLocalTimer> timer = model.localTimers().timer(snapshot.id))
            requests.editLocalTimer(*timer);
        else
            requests.editCountdown(snapshot);
    });
    QAction *const remove = menu.addAction(QStringLiteral("Remove Timer\u2026"));
    remove->setObjectName(removeName);
    remove->setEnabled(changeable);
    QObject::connect(remove, &QAction::triggered, &menu, [snapshot, requests] { requests.remove(snapshot); });
}

} // namespace veltrane
