#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QTreeView>

#include "VeltraneMac/MacLocalTimer.h"
#include "VeltraneMac/ui/CountdownItemWidgets.h"
#include "VeltraneMac/ui/ScrollAnchor.h"
#include "model/SharedTimerSource.h"
#include "model/WatchTimerSnapshot.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>

#include <optional>

class QMenu;

namespace veltrane {

class Clock;
class CountdownListMenus;
class CountdownListModel;
class VeltraneMacModel;

// The main window's sidebar list: the built-in countdowns, then one section per saved source
// with its header and options, either the source's countdown rows or its status item. It keeps
// no state: its items are `CountdownListModel`'s, brought up to date in place after each change
// of the model, the store and the built-in countdowns, and its selection is always the model's.
// A delegate draws every item. A source's header and status item have controls
// (`CountdownItemWidgets`): they are drawn by a widget of their kind set up for them, and get a
// widget of their own, which follows their item's data, only when used: the mouse over them, or
// a press on them; every one of them once the keyboard's Tab walks the list or an assistive tool
// is active. Tab from the selected row goes to the first control at or after it, and a control
// that the keyboard reaches is scrolled into view. The arrow and page keys move between the
// selectable items only and select as a click does; Home and End select the first and the last
// countdown. The wheel over the list scrolls only the list: at its ends the wheel goes no
// further. While its items change, what is in view stays in place (`ScrollAnchor`), a section's
// header that showed too while the rows in view under it go and come back (a source edited anew
// reads its countdowns again), with blank room below the last item while the list, at its end,
// needs it for that (`ScrollSlack`); a removed source leaves no room. A selection the model makes
// comes into view, and a selected row in view stays in view when the list is resized. Its menus
// (`CountdownListMenus`) ask the window for sheets and alerts through the signals. Main thread
// only; `model` and `clock` must outlive it.
class MacCountdownList : public QTreeView {
    Q_OBJECT

public:
    // The tag of a row or status item.
    static constexpr int tagRole = Qt::UserRole;

    MacCountdownList(VeltraneMacModel &model, Clock &clock, QWidget *parent = nullptr);
    ~MacCountdownList() override;

    // The source menu items: "Edit Source…", "Restore Removed Timers" when some were removed,
    // a divider and "Remove Source…".
    void addSourceItems(QMenu &menu, const SharedTimerSource &source);

    // The context menu of the row tagged `id` ("Edit Timer…", "Remove Timer…"), owned by the
    // list and deleted when it closes; none for a tag without a countdown.
    QMenu *makeRowMenu(const QString &id);

    // The column-0 index of the row or status item tagged `tag`; invalid when none.
    QModelIndex indexOfTag(const QString &tag) const;

    // Brings the items, the enabled state and the selection up to date.
    void refresh();

    // Gives every source header and status item its widget now, and every later one as it comes;
    // returns the last control they put in the Tab chain, none without any.
    QWidget *makeItemWidgets();

    // Scrolls a row below the view until all of it shows.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

Q_SIGNALS:
    void editSourceRequested(const veltrane::SharedTimerSource &source);
    void removeSourceRequested(const veltrane::SharedTimerSource &source);
    void editLocalTimerRequested(const veltrane::MacLocalTimer &timer);
    void editCountdownRequested(const veltrane::WatchTimerSnapshot &snapshot);
    void removalRequested(const veltrane::WatchTimerSnapshot &snapshot);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void resizeEvent(QResizeEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = {}) override;
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUpArrivals();
    // The widget of a section header or status item, made if it has none.
    QWidget *setUpItem(const QModelIndex &index);
    // Gives the item under `position` (in the viewport) its widget; the widget there, if any.
    QWidget *setUpItemAt(const QPoint &position);
    // The last control in the Tab chain.
    QWidget *orderTabs();
    // The first control of an item at or below `start` that Tab can reach.
    QWidget *controlFrom(const QModelIndex &start) const;
    QWidget *tabStopAfter(QWidget &last) const;
    bool isTabStop(const QWidget &widget) const;
    // The header or status item whose widget holds `control`.
    QModelIndex itemOf(const QWidget &control) const;
    void updateItemWidget(const QModelIndex &index);
    void showRowMenu(const QPoint &position);
    // Whether it changed what the list shows selected.
    bool showModelSelection();
    void noteAnchor();

    VeltraneMacModel &m_model;
    CountdownListModel *m_items;
    CountdownListMenus *m_menus;
    CountdownItemWidgets m_widgets;
    bool m_applying = false;
    bool m_refreshing = false;
    std::optional<ScrollAnchor> m_anchor;
    ScrollSlack *m_slack;
    // Every header and status item has its widget.
    bool m_allItemWidgets = false;
    // Items inserted and not yet set up.
    QList<QPersistentModelIndex> m_arrivals;
    // What a mouse press on an item without its widget went to, for the rest of the click.
    QPointer<QWidget> m_pressed;
};

} // namespace veltrane
