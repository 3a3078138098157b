/*
 * Fills menus for sources and countdown rows from the model's state at the time they are needed.
 * Source menus come in two forms, one attached to a button and refilled whenever it opens, and one
 * made for a single popup; both look the source up by id and share addSourceItems. Restoring
 * timers goes straight to the store, while editing and removing a source leave as signals.
 */
#include "VeltraneMac/ui/CountdownListMenus.h"

#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/TimerMenuItems.h"
#include "model/TimerStore.h"
#include "platform/Clock.h"

#include <QMenu>
#include <QToolButton>

namespace veltrane {

CountdownListMenus::CountdownListMenus(VeltraneMacModel &model, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_clock(clock)
{
}

// Returns a copy, so the result stays valid if the store's list changes afterwards. An id that is
// not in the list gives nullopt.
std::optional<SharedTimerSource> CountdownListMenus::source(const QUuid &sourceID) const
{
    for (const SharedTimerSource &saved : m_model.store().sources())
        if (saved.id == sourceID)
            return saved;
    return std::nullopt;
}

// The busy state is read once, as the items are added. It turns editing and removal off but leaves
// restoring on. The edit and remove actions carry a copy of the source as it was then; restore
// needs just the id.
void CountdownListMenus::addSourceItems(QMenu &menu, const SharedTimerSource &source)
{
    const bool busy = home::stageBusy(m_model);
    QAction *const edit = menu.addAction(QStringLiteral("Edit Source\u2026"));
    edit->setObjectName(QStringLiteral("edit-source"));
    edit->setEnabled(!busy);
    connect(edit, &QAction::triggered, this, [this, source] { Q_EMIT editSourceRequested(source); });
    if (home::hasRemovedCountdowns(m_model.store(), source.id)) {
        QAction *const restore = menu.addAction(QStringLiteral("Restore Removed Timers"));
        restore->setObjectName(QStringLiteral("restore-removed"));
        connect(
            restore, &QAction::triggered, this, [this, id = source.id] { m_model.store().restoreRemovedTimers(id); });
    }
    menu.addSeparator();
    QAction *const remove = menu.addAction(QStringLiteral("Remove Source\u2026"));
    remove->setObjectName(QStringLiteral("remove-source"));
    remove->setEnabled(!busy);
    connect(remove, &QAction::triggered, this, [this, source] { Q_EMIT removeSourceRequested(source); });
}

void CountdownListMenus::attachSourceMenu(QToolButton &button, const QUuid &sourceID)
{
    button.setAutoRaise(true);
    button.setPopupMode(QToolButton::InstantPopup);
    auto *const menu = new QMenu(&button);
    // Clearing first keeps a second opening from adding the items twice. The id is captured rather
    // than the source, so an edited source shows its current state; for one that is gone the menu
    // stays empty.
    connect(menu, &QMenu::aboutToShow, menu, [this, menu, sourceID] {
        menu->clear();
        if (const std::optional<SharedTimerSource> current = source(sourceID))
            addSourceItems(*menu, *current);
    });
    button.setMenu(menu);
}

void CountdownListMenus::popUpSourceMenu(QWidget &widget, const QPoint &position, const QUuid &sourceID)
{
    const std::optional<SharedTimerSource> current = source(sourceID);
    if (!current)
        return;
    auto *const menu = new QMenu(&widget);
    // The widget is the parent, but it may live long: without this attribute, closed menus would
    // pile up under it until it is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addSourceItems(*menu, *current);
    menu->popup(widget.mapToGlobal(position));
}

// The menu is returned without being opened; the caller has to show it, since its deletion depends
// on its closing. A null result means there is nothing to show.
QMenu *CountdownListMenus::makeRowMenu(const QString &id, QWidget *parent)
{
    const std::optional<WatchTimerSnapshot> snapshot = m_model.snapshotForTimer(id, m_clock.now());
    if (!snapshot)
        return nullptr;
    auto *const menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("row-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addTimerMenuItems(*menu, m_model, *snapshot, QStringLiteral("edit-timer"), QStringLiteral("remove-timer"),
        requestsBySignals(this));
    return menu;
}

} // namespace veltrane
