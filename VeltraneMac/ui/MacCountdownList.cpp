#include "VeltraneMac/ui/MacCountdownList.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/CountdownListMenus.h"
#include "VeltraneMac/ui/CountdownListModel.h"
#include "VeltraneMac/ui/CountdownRowDelegate.h"
#include "VeltraneMac/ui/FormStyle.h"
#include "model/TimerStore.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace veltrane {

namespace {
static_assert(MacCountdownList::tagRole == CountdownListModel::tagRole);

using ItemKind = CountdownListModel::ItemKind;

ItemKind kindOf(const QModelIndex &index)
{
    return index.data(CountdownListModel::kindRole).value<ItemKind>();
}

// The controls of an item's widget that Tab may reach, in the Tab chain's order.
QList<QWidget *> controlsOf(const QWidget &item)
{
    QList<QWidget *> controls = item.findChildren<QWidget *>();
    controls.removeIf([](const QWidget *control) { return !(control->focusPolicy() & Qt::TabFocus); });
    return controls;
}

// Hands a mouse event of the viewport to `target`, a widget in it.
void forward(const QWidget &viewport, const QMouseEvent &mouse, QWidget &target)
{
    QMouseEvent forwarded(mouse.type(), target.mapFrom(&viewport, mouse.position()), mouse.scenePosition(),
        mouse.globalPosition(), mouse.button(), mouse.buttons(), mouse.modifiers(), mouse.pointingDevice());
    QApplication::sendEvent(&target, &forwarded);
}
} // namespace

MacCountdownList::MacCountdownList(VeltraneMacModel &model, Clock &clock, QWidget *parent)
    : QTreeView(parent)
    , m_model(model)
    , m_items(new CountdownListModel(model, clock, this))
    , m_menus(new CountdownListMenus(model, clock, this))
    , m_widgets(model.store(), *m_menus)
    , m_slack(new ScrollSlack(*this))
{
    setObjectName(QStringLiteral("countdown-list"));
    setModel(m_items);
    setItemDelegate(new CountdownRowDelegate(
        [this](const QModelIndex &index, const QStyleOptionViewItem &option) {
            // An item with its widget is left to it.
            return indexWidget(index) ? nullptr : m_widgets.look(index, option);
        },
        this));
    // The mouse over a header or status item gives it its widget before it is pressed.
    viewport()->setMouseTracking(true);
    header()->hide();
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QTreeView::customContextMenuRequested, this, &MacCountdownList::showRowMenu);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection &chosen) {
        if (m_applying || chosen.indexes().isEmpty())
            return;
        const QVariant tag = chosen.indexes().first().siblingAtColumn(0).data(tagRole);
        if (tag.isValid())
            m_model.selectTimer(tag.toString());
        // A refusal leaves the model's selection; the list shows it again.
        showModelSelection();
    });
    connect(m_items, &QAbstractItemModel::rowsAboutToBeInserted, this, &MacCountdownList::noteAnchor);
    connect(m_items, &QAbstractItemModel::rowsAboutToBeMoved, this, &MacCountdownList::noteAnchor);
    connect(m_menus, &CountdownListMenus::editSourceRequested, this, &MacCountdownList::editSourceRequested);
    connect(m_menus, &CountdownListMenus::removeSourceRequested, this, &MacCountdownList::removeSourceRequested);
    connect(m_menus, &CountdownListMenus::editLocalTimerRequested, this, &MacCountdownList::editLocalTimerRequested);
    connect(m_menus, &CountdownListMenus::editCountdownRequested, this, &MacCountdownList::editCountdownRequested);
    connect(m_menus, &CountdownListMenus::removalRequested, this, &MacCountdownList::removalRequested);
    connect(&model, &VeltraneMacModel::changed, this, &MacCountdownList::refresh);
    connect(&model.output(), &StageMessagePublisher::stateChanged, this, &MacCountdownList::refresh);
    connect(&model.store(), &TimerStore::changed, this, &MacCountdownList::refresh);
    connect(&model.localTimers(), &MacLocalTimers::timersChanged, this, &MacCountdownList::refresh);
    refresh();
}

MacCountdownList::~MacCountdownList() = default;

void MacCountdownList::refresh()
{
    // A refresh run from a signal of another one's steps leaves the scroll position to the outer
    // one.
    const bool outer = !std::exchange(m_refreshing, true);
    const bool applying = std::exchange(m_applying, true);
    m_items->refresh();
    // An assistive tool reads the controls of the widgets.
    if (!m_allItemWidgets && QAccessible::isActive())
        makeItemWidgets();
    setUpArrivals();
    setEnabled(m_model.output().state() != StageMessagePublisher::State::checking);
    m_applying = applying;
    const bool reselected = showModelSelection();
    if (!outer)
        return;
    m_refreshing = false;
    if (const std::optional<ScrollAnchor> anchor = std::exchange(m_anchor, std::nullopt))
        m_slack->reach(anchor->keep(*this));
    // A selection the program made comes into view, from where what was in view stays: a row
    // selected again as it comes back in view moves nothing.
    if (reselected && currentIndex().isValid())
        scrollTo(currentIndex());
}

// Noted before the first change of a refresh, if any: most refreshes change nothing.
void MacCountdownList::noteAnchor()
{
    if (m_refreshing && !m_anchor) {
        m_anchor = ScrollAnchor::note(*this);
        m_slack->note();
    }
}

void MacCountdownList::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // First: the view moves the current item off a row that goes, and scrolls to it.
    noteAnchor();
    // A removed source leaves no room below the list's end.
    if (m_refreshing && !parent.isValid())
        m_slack->closeUp();
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

void MacCountdownList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    QTreeView::scrollTo(index, hint);
    // Qt scrolls a row below the view up to one line short of its bottom.
    const QRect rect = visualRect(index);
    const int below = rect.bottom() - viewport()->rect().bottom();
    if (hint == EnsureVisible && below > 0 && rect.top() - below >= 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + below);
}

void MacCountdownList::resizeEvent(QResizeEvent *event)
{
    // The selected row in view stays in view: a window manager may resize the window after it
    // showed, and the list scrolled to the selection as it showed.
    const QModelIndex current = currentIndex();
    const int grown = event->size().height() - event->oldSize().height();
    const QRect row = current.isValid() && event->oldSize().isValid() ? visualRect(current) : QRect();
    const bool inView = row.isValid() && row.top() >= 0 && row.bottom() < viewport()->height() - grown;
    QTreeView::resizeEvent(event);
    if (inView)
        scrollTo(current);
}

QModelIndex MacCountdownList::indexOfTag(const QString &tag) const
{
    return m_items->indexOfTag(tag);
}

QModelIndex MacCountdownList::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    switch (cursorAction) {
    case MoveLeft:
    case MoveRight:
        // The sections never fold, and a row's section is no stop.
        return currentIndex();
    default:
        break;
    }
    // Home and End go to the first and the last countdown, past the status items of sources
    // without countdowns.
    if (cursorAction == MoveHome || cursorAction == MoveEnd) {
        const bool home = cursorAction == MoveHome;
        QModelIndex index = home ? m_items->index(0, 0) : QTreeView::moveCursor(MoveEnd, modifiers).siblingAtColumn(0);
        for (; index.isValid(); index = home ? indexBelow(index) : indexAbove(index))
            if (kindOf(index) == ItemKind::row)
                return index;
    }
    const QModelIndex landing = QTreeView::moveCursor(cursorAction, modifiers);
    const bool forward = cursorAction == MoveDown || cursorAction == MovePageDown || cursorAction == MoveEnd
        || cursorAction == MoveNext;
    const auto stop = [](const QModelIndex &index) { return index.flags().testFlag(Qt::ItemIsSelectable); };
    // A section header is no stop: go on in the move's direction, else (Home at the top) the other way.
    for (const bool ahead : {forward, !forward})
        for (QModelIndex index = landing.siblingAtColumn(0); index.isValid();
             index = ahead ? indexBelow(index) : indexAbove(index))
            if (stop(index))
                return index;
    return currentIndex();
}

void MacCountdownList::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTreeView::rowsInserted(parent, start, end);
    // Countdown rows need nothing.
    for (int row = start; row <= end; ++row)
        if (const QModelIndex index = m_items->index(row, 0, parent); kindOf(index) != ItemKind::row)
            m_arrivals.append(index);
    // The list's own refresh sets up what it brought once it is done, all at once.
    if (!m_applying)
        setUpArrivals();
}

// Spans and expansion of every new section and status item first, then their widgets: a widget
// asks for a layout of the whole list, which a span or an expansion after it would run at once,
// once per item.
void MacCountdownList::setUpArrivals()
{
    if (m_arrivals.isEmpty())
        return;
    QModelIndexList items;
    const auto add = [&items](const QModelIndex &index) {
        if (index.isValid() && kindOf(index) != ItemKind::row && !items.contains(index))
            items.append(index);
    };
    for (const QPersistentModelIndex &arrival : std::exchange(m_arrivals, {})) {
        add(arrival);
        if (arrival.isValid() && kindOf(arrival) == ItemKind::header)
            for (int row = 0; row < m_items->rowCount(arrival); ++row)
                add(m_items->index(row, 0, arrival));
    }
    for (const QModelIndex &index : std::as_const(items))
        if (kindOf(index) == ItemKind::header)
            expand(index);
    for (const QModelIndex &index : std::as_const(items))
        setFirstColumnSpanned(index.row(), index.parent(), true);
    if (!m_allItemWidgets)
        return;
    for (const QModelIndex &index : std::as_const(items))
        setUpItem(index);
    // Only a new section or status item changes the Tab chain: countdown rows carry no controls.
    if (!items.isEmpty())
        orderTabs();
}

QWidget *MacCountdownList::makeItemWidgets()
{
    m_allItemWidgets = true;
    for (QModelIndex index = m_items->index(0, 0); index.isValid(); index = indexBelow(index))
        setUpItem(index);
    return orderTabs();
}

// The items' controls follow the list in the Tab chain, in the items' order: made later than the
// window's other controls, they would come last, after the detail pane.
QWidget *MacCountdownList::orderTabs()
{
    QWidget *previous = this;
    for (QModelIndex index = m_items->index(0, 0); index.isValid(); index = indexBelow(index)) {
        const QWidget *const item = indexWidget(index);
        if (!item)
            continue;
        for (QWidget *const control : controlsOf(*item)) {
            QWidget::setTabOrder(previous, control);
            previous = control;
        }
    }
    return previous == this ? nullptr : previous;
}

void MacCountdownList::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // A status item's new text or a header's new title may change its height.
    noteAnchor();
    // The widgets first, so that the view measures the row with their new content.
    bool resizable = false;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QModelIndex index = m_items->index(row, 0, topLeft.parent());
        updateItemWidget(index);
        // A countdown row's height is its font's.
        resizable = resizable || kindOf(index) != ItemKind::row;
    }
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    // The view sizes the rows anew but leaves the items' widgets where they were.
    if (resizable)
        updateEditorGeometries();
}

QWidget *MacCountdownList::setUpItem(const QModelIndex &index)
{
    if (QWidget *const made = indexWidget(index))
        return made;
    QWidget *const widget = m_widgets.make(index);
    if (!widget)
        return nullptr;
    for (QWidget *const control : controlsOf(*widget))
        control->installEventFilter(this);
    setIndexWidget(index, widget);
    return widget;
}

QWidget *MacCountdownList::setUpItemAt(const QPoint &position)
{
    const QModelIndex index = indexAt(position).siblingAtColumn(0);
    if (!index.isValid() || indexWidget(index) || !setUpItem(index))
        return nullptr;
    // In its place and laid out now, not at the next layout: the mouse is on it.
    updateEditorGeometries();
    QWidget *const widget = indexWidget(index);
    widget->layout()->activate();
    orderTabs();
    return viewport()->childAt(position);
}

// The wheel over the list moves only the list: what it leaves at either end (a wheel event the
// viewport or the scroll bar ignored, which Qt hands on to the parents) stops here, never
// scrolling a pane around the list. One that comes to the list first (over its frame) scrolls it.
bool MacCountdownList::event(QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return QTreeView::event(event);
    wheelEvent(static_cast<QWheelEvent *>(event));
    event->accept();
    return true;
}

bool MacCountdownList::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
        // Header and status items wrap their texts at the list's width: their rows are measured
        // anew, as the view does not.
        if (const auto *const resize = static_cast<QResizeEvent *>(event);
            resize->size().width() != resize->oldSize().width())
            scheduleDelayedItemsLayout();
        break;
    case QEvent::MouseMove: {
        auto *const mouse = static_cast<QMouseEvent *>(event);
        // A press that opened a menu ends in the menu.
        if (mouse->buttons() == Qt::NoButton)
            m_pressed = nullptr;
        if (m_pressed) {
            forward(*viewport(), *mouse, *m_pressed);
            return true;
        }
        setUpItemAt(mouse->position().toPoint());
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // No move came first (a click without moving, the list scrolled under the mouse): the
        // widget made now takes the press, and the rest of the click.
        auto *const mouse = static_cast<QMouseEvent *>(event);
        QWidget *const target = setUpItemAt(mouse->position().toPoint());
        if (!target)
            break;
        m_pressed = target;
        forward(*viewport(), *mouse, *target);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (const QPointer<QWidget> target = std::exchange(m_pressed, nullptr)) {
            forward(*viewport(), *static_cast<QMouseEvent *>(event), *target);
            return true;
        }
        break;
    default:
        break;
    }
    return QTreeView::viewportEvent(event);
}

// The keyboard walks the items' controls in order: every item gets its widget first. Tab from the
// selected row goes on from that row: to the first control at or after it, else past the list's
// controls.
bool MacCountdownList::focusNextPrevChild(bool next)
{
    if (!m_allItemWidgets)
        makeItemWidgets();
    if (const QModelIndex row = currentIndex(); next && hasFocus() && selectionModel()->isSelected(row)) {
        QWidget *target = controlFrom(row.siblingAtColumn(0));
        if (QWidget *const last = target ? nullptr : orderTabs())
            target = tabStopAfter(*last);
        if (target) {
            target->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QTreeView::focusNextPrevChild(next);
}

QWidget *MacCountdownList::controlFrom(const QModelIndex &start) const
{
    for (QModelIndex index = start; index.isValid(); index = indexBelow(index))
        if (const QWidget *const item = indexWidget(index))
            for (QWidget *const control : controlsOf(*item))
                if (isTabStop(*control))
                    return control;
    return nullptr;
}

// What Tab reaches after `last`, the list's last control, in the window's Tab chain.
QWidget *MacCountdownList::tabStopAfter(QWidget &last) const
{
    for (QWidget *widget = last.nextInFocusChain(); widget && widget != &last; widget = widget->nextInFocusChain())
        if (widget != this && !isAncestorOf(widget) && widget->window() == window() && isTabStop(*widget))
            return widget;
    return nullptr;
}

bool MacCountdownList::isTabStop(const QWidget &widget) const
{
    return (widget.focusPolicy() & Qt::TabFocus) && widget.isEnabled() && widget.isVisibleTo(window())
        && !widget.focusProxy();
}

QModelIndex MacCountdownList::itemOf(const QWidget &control) const
{
    const QWidget *item = &control;
    while (item->parentWidget() && item->parentWidget() != viewport())
        item = item->parentWidget();
    for (QModelIndex index = m_items->index(0, 0); index.isValid(); index = indexBelow(index))
        if (indexWidget(index) == item)
            return index;
    return {};
}

// Backtab from below the list lands on its last control, as if every item had its widget.
void MacCountdownList::focusInEvent(QFocusEvent *event)
{
    if (!m_allItemWidgets && event->reason() == Qt::BacktabFocusReason)
        if (QWidget *const last = makeItemWidgets()) {
            last->setFocus(Qt::BacktabFocusReason);
            return;
        }
    QTreeView::focusInEvent(event);
}

// The same for Backtab onto a control of an item that got its widget under the mouse. A control
// that takes the focus by the keyboard or the program brings its item into view.
bool MacCountdownList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (!m_allItemWidgets && reason == Qt::BacktabFocusReason) {
            QWidget *const last = makeItemWidgets();
            if (last && last != watched) {
                last->setFocus(Qt::BacktabFocusReason);
                return true;
            }
        }
        if (formStyle::scrollsFocusIntoView(reason))
            if (const QModelIndex item = itemOf(*static_cast<QWidget *>(watched)); item.isValid())
                scrollTo(item);
    }
    return QTreeView::eventFilter(watched, event);
}

void MacCountdownList::updateItemWidget(const QModelIndex &index)
{
    if (QWidget *const widget = indexWidget(index))
        CountdownItemWidgets::show(*widget, index);
}

void MacCountdownList::addSourceItems(QMenu &menu, const SharedTimerSource &source)
{
    m_menus->addSourceItems(menu, source);
}

bool MacCountdownList::showModelSelection()
{
    const QString selected = m_model.selected();
    const QModelIndex wanted = selected.isEmpty() ? QModelIndex() : m_items->indexOfTag(selected);
    const QModelIndexList shown = selectionModel()->selectedRows();
    if (wanted.isValid() ? shown == QModelIndexList {wanted} : shown.isEmpty())
        return false;
    const bool applying = std::exchange(m_applying, true);
    if (wanted.isValid()) {
        selectionModel()->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selectionModel()->clearSelection();
        // Else the arrows start from an unmarked row and cannot select it: with the only row
        // current, they would go nowhere.
        selectionModel()->clearCurrentIndex();
    }
    m_applying = applying;
    return true;
}

void MacCountdownList::showRowMenu(const QPoint &position)
{
    const QModelIndex row = indexAt(position);
    if (!row.isValid())
        return;
    if (QMenu *const menu = makeRowMenu(row.siblingAtColumn(0).data(tagRole).toString()))
        menu->popup(viewport()->mapToGlobal(position));
}

QMenu *MacCountdownList::makeRowMenu(const QString &id)
{
    return m_menus->makeRowMenu(id, this);
}

} // namespace veltrane
