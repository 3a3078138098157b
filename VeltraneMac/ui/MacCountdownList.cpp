#include "VeltraneMac/ui/MacCountdownList.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/CountdownListModel.h"
#include "VeltraneMac/ui/CountdownRowDelegate.h"
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/TimerMenuItems.h"
#include "model/TimerStore.h"
#include "platform/Clock.h"
#include "platform/UUIDText.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {
static_assert(MacCountdownList::tagRole == CountdownListModel::tagRole);

using ItemKind = CountdownListModel::ItemKind;

const char *const shownItemProperty = "veltraneShownItem";

QString sourceObjectName(const QString &prefix, const QUuid &sourceID)
{
    return prefix + uuidText(sourceID);
}

ItemKind kindOf(const QModelIndex &index)
{
    return index.data(CountdownListModel::kindRole).value<ItemKind>();
}

// Hands a mouse event of the viewport to `target`, a widget in it.
void forward(const QWidget &viewport, const QMouseEvent &mouse, QWidget &target)
{
    QMouseEvent forwarded(mouse.type(), target.mapFrom(&viewport, mouse.position()), mouse.scenePosition(),
        mouse.globalPosition(), mouse.button(), mouse.buttons(), mouse.modifiers(), mouse.pointingDevice());
    QApplication::sendEvent(&target, &forwarded);
}

template <typename Widget> Widget &child(const QWidget &parent, const QString &name)
{
    return *parent.findChild<Widget *>(name, Qt::FindDirectChildrenOnly);
}
} // namespace

MacCountdownList::MacCountdownList(VeltraneMacModel &model, Clock &clock, QWidget *parent)
    : QTreeView(parent)
    , m_model(model)
    , m_clock(clock)
    , m_items(new CountdownListModel(model, clock, this))
{
    setObjectName(QStringLiteral("countdown-list"));
    setModel(m_items);
    setItemDelegate(new CountdownRowDelegate(
        [this](const QModelIndex &index, const QStyleOptionViewItem &option) { return itemLook(index, option); },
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
    connect(&model, &VeltraneMacModel::changed, this, &MacCountdownList::refresh);
    connect(&model.output(), &StageMessagePublisher::stateChanged, this, &MacCountdownList::refresh);
    connect(&model.store(), &TimerStore::changed, this, &MacCountdownList::refresh);
    connect(&model.localTimers(), &MacLocalTimers::timersChanged, this, &MacCountdownList::refresh);
    refresh();
}

MacCountdownList::~MacCountdownList() = default;

void MacCountdownList::refresh()
{
    // A refresh started by one of its own steps (a selection the model refused) leaves the
    // scroll position to the outer one.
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
    const std::optional<ScrollAnchor> anchor = std::exchange(m_anchor, std::nullopt);
    // A selection the program made was brought into view as it was made.
    if (anchor && !(reselected && currentIndex().isValid()))
        keepInPlace(*anchor);
}

// Noted before the first change of a refresh, if any: most refreshes change nothing.
void MacCountdownList::noteAnchor()
{
    if (!m_refreshing || m_anchor || !isVisible())
        return;
    ScrollAnchor &anchor = m_anchor.emplace();
    const QRect area = viewport()->rect();
    const auto add = [&anchor](const QModelIndex &index, const QRect &rect) {
        anchor.items.append(index);
        anchor.tops.append(rect.top());
    };
    // The selected row where it shows, else the items in view from the top down: the first of
    // them still there after the change stays where it was.
    const QModelIndex current = currentIndex().siblingAtColumn(0);
    if (const QRect rect = current.isValid() ? visualRect(current) : QRect(); rect.intersects(area))
        add(current, rect);
    for (QModelIndex index = indexAt(QPoint(0, 0)).siblingAtColumn(0); index.isValid(); index = indexBelow(index)) {
        const QRect rect = visualRect(index);
        if (!rect.intersects(area))
            break;
        add(index, rect);
    }
}

void MacCountdownList::keepInPlace(const ScrollAnchor &anchor)
{
    for (qsizetype i = 0; i < anchor.items.size(); ++i) {
        if (!anchor.items[i].isValid())
            continue;
        // Lays the list out now, with the change.
        const int moved = visualRect(anchor.items[i]).top() - anchor.tops[i];
        if (moved != 0)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + moved);
        return;
    }
}

void MacCountdownList::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // First: the view moves the current item off a row that goes, and scrolls to it.
    noteAnchor();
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
    // Home goes to the first countdown, past the status items of sources without countdowns.
    if (cursorAction == MoveHome)
        for (QModelIndex index = m_items->index(0, 0); index.isValid(); index = indexBelow(index))
            if (kindOf(index) == ItemKind::row)
                return index;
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
        for (QWidget *const control : item->findChildren<QWidget *>()) {
            if (!(control->focusPolicy() & Qt::TabFocus))
                continue;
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
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        updateItemWidget(m_items->index(row, 0, topLeft.parent()));
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

QWidget *MacCountdownList::setUpItem(const QModelIndex &index)
{
    if (QWidget *const made = indexWidget(index))
        return made;
    const QUuid sourceID = index.data(CountdownListModel::sourceIDRole).toUuid();
    QWidget *widget = nullptr;
    switch (kindOf(index)) {
    case ItemKind::header:
        if (sourceID.isNull())
            return nullptr;
        widget = makeSourceHeader(sourceID);
        break;
    case ItemKind::status:
        widget = makeStatusItem(sourceID);
        break;
    case ItemKind::row:
        return nullptr;
    }
    showItem(*widget, index);
    for (QWidget *const control : widget->findChildren<QWidget *>())
        if (control->focusPolicy() & Qt::TabFocus)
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

QWidget *MacCountdownList::itemLook(const QModelIndex &index, const QStyleOptionViewItem &option)
{
    const ItemKind kind = kindOf(index);
    // The built-in section's header has no controls: the delegate draws it alone.
    if (kind == ItemKind::row || indexWidget(index)
        || (kind == ItemKind::header && index.data(CountdownListModel::sourceIDRole).toUuid().isNull()))
        return nullptr;
    QWidget *&look = kind == ItemKind::header ? m_headerLook : m_statusLook;
    if (!look) {
        // Children of a window never shown, as the items' widgets are children of the viewport:
        // a window's layout would take other margins and hold its largest size as its minimum.
        if (!m_lookStand) {
            m_lookStand = std::make_unique<QWidget>();
            m_lookStand->resize(1, 1);
        }
        look = kind == ItemKind::header ? makeSourceHeader({}) : makeStatusItem({});
        look->setParent(m_lookStand.get());
    }
    if (look->palette() != option.palette)
        look->setPalette(option.palette);
    if (look->font() != option.font)
        look->setFont(option.font);
    look->setEnabled(option.state.testFlag(QStyle::State_Enabled));
    showItem(*look, index);
    return look;
}

bool MacCountdownList::viewportEvent(QEvent *event)
{
    switch (event->type()) {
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

// The keyboard walks the items' controls in order: every item gets its widget first.
bool MacCountdownList::focusNextPrevChild(bool next)
{
    if (!m_allItemWidgets)
        makeItemWidgets();
    return QTreeView::focusNextPrevChild(next);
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

// The same for Backtab onto a control of an item that got its widget under the mouse.
bool MacCountdownList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && !m_allItemWidgets
        && static_cast<QFocusEvent *>(event)->reason() == Qt::BacktabFocusReason) {
        QWidget *const last = makeItemWidgets();
        if (last && last != watched) {
            last->setFocus(Qt::BacktabFocusReason);
            return true;
        }
    }
    return QTreeView::eventFilter(watched, event);
}

QWidget *MacCountdownList::makeSourceHeader(const QUuid &sourceID)
{
    auto *const header = new QWidget();
    header->setObjectName(sourceObjectName(QStringLiteral("source-header:"), sourceID));
    auto *const headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(CountdownRowDelegate::headerMargins());
    auto *const titleLabel = new QLabel(header);
    titleLabel->setObjectName(QStringLiteral("source-title"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    titleLabel->setFont(CountdownRowDelegate::headerFont());
    titleLabel->setForegroundRole(QPalette::PlaceholderText);
    titleLabel->setMaximumHeight(titleLabel->fontMetrics().lineSpacing() * 2);
    headerLayout->addWidget(titleLabel, 1);
    auto *const options = new QToolButton(header);
    options->setObjectName(sourceObjectName(QStringLiteral("source-options:"), sourceID));
    options->setIcon(look::icon(look::Symbol::ellipsisCircle));
    look::hideMenuArrow(*options);
    attachSourceMenu(*options, sourceID);
    headerLayout->addWidget(options);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, header, [this, header, sourceID](const QPoint &position) {
        const std::optional<SharedTimerSource> current = source(sourceID);
        if (!current)
            return;
        auto *const menu = new QMenu(header);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        addSourceItems(*menu, *current);
        menu->popup(header->mapToGlobal(position));
    });
    return header;
}

QWidget *MacCountdownList::makeStatusItem(const QUuid &sourceID)
{
    auto *const item = new QWidget();
    item->setObjectName(sourceObjectName(QStringLiteral("source-status:"), sourceID));
    auto *const layout = new QVBoxLayout(item);
    layout->setAlignment(Qt::AlignLeft);
    // Made once; `updateItemWidget` shows the ones the status calls for.
    auto *const restore = new QPushButton(QStringLiteral("Restore Removed Timers"), item);
    restore->setObjectName(QStringLiteral("restore"));
    restore->setFlat(true);
    connect(restore, &QPushButton::clicked, this, [this, sourceID] { m_model.store().restoreRemovedTimers(sourceID); });
    layout->addWidget(restore);
    auto *const line = new QLabel(item);
    line->setObjectName(QStringLiteral("status-line"));
    layout->addWidget(line);
    auto *const errorLabel = new QLabel(item);
    errorLabel->setObjectName(QStringLiteral("status-error"));
    errorLabel->setTextFormat(Qt::PlainText);
    errorLabel->setWordWrap(true);
    look::setTextStyle(*errorLabel, look::TextStyle::caption, true);
    layout->addWidget(errorLabel);
    auto *const reconnect = new QPushButton(QStringLiteral("Reconnect"), item);
    reconnect->setObjectName(QStringLiteral("reconnect"));
    connect(reconnect, &QPushButton::clicked, this, [this, sourceID] { m_model.store().reconnectSource(sourceID); });
    layout->addWidget(reconnect);
    auto *const sourceOptions = new QToolButton(item);
    sourceOptions->setObjectName(QStringLiteral("source-options-menu"));
    sourceOptions->setText(QStringLiteral("Source Options"));
    attachSourceMenu(*sourceOptions, sourceID);
    layout->addWidget(sourceOptions);
    return item;
}

void MacCountdownList::updateItemWidget(const QModelIndex &index)
{
    if (QWidget *const widget = indexWidget(index))
        showItem(*widget, index);
}

void MacCountdownList::showItem(QWidget &item, const QModelIndex &index)
{
    QWidget *const widget = &item;
    const bool header = kindOf(index) == ItemKind::header;
    const bool restore = index.data(CountdownListModel::restoreRole).toBool();
    const bool reconnectEnabled = index.data(CountdownListModel::reconnectEnabledRole).toBool();
    const QString error = index.data(CountdownListModel::errorRole).toString();
    // A look is set up for every item it draws or measures: the same content again costs nothing.
    const QString shown = header
        ? u'h' + index.data().toString()
        : QStringList {QString::number(int(restore) * 2 + int(reconnectEnabled)), index.data().toString(), error}.join(
            u'\n');
    if (widget->property(shownItemProperty).toString() == shown)
        return;
    widget->setProperty(shownItemProperty, shown);
    if (header) {
        const QString title = index.data().toString();
        auto &titleLabel = child<QLabel>(*widget, QStringLiteral("source-title"));
        titleLabel.setText(title);
        titleLabel.setToolTip(title);
        widget->findChild<QToolButton *>(QString(), Qt::FindDirectChildrenOnly)
            ->setAccessibleName(QStringLiteral("Options for ") + title);
        return;
    }
    child<QPushButton>(*widget, QStringLiteral("restore")).setVisible(restore);
    auto &line = child<QLabel>(*widget, QStringLiteral("status-line"));
    line.setText(index.data().toString());
    line.setVisible(!restore);
    auto &errorLabel = child<QLabel>(*widget, QStringLiteral("status-error"));
    errorLabel.setText(error);
    errorLabel.setVisible(!restore && !error.isEmpty());
    auto &reconnect = child<QPushButton>(*widget, QStringLiteral("reconnect"));
    reconnect.setVisible(!restore);
    reconnect.setEnabled(reconnectEnabled);
    widget->layout()->invalidate();
    widget->updateGeometry();
}

std::optional<SharedTimerSource> MacCountdownList::source(const QUuid &sourceID) const
{
    for (const SharedTimerSource &saved : m_model.store().sources())
        if (saved.id == sourceID)
            return saved;
    return std::nullopt;
}

void MacCountdownList::addSourceItems(QMenu &menu, const SharedTimerSource &source)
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

void MacCountdownList::attachSourceMenu(QToolButton &button, const QUuid &sourceID)
{
    button.setAutoRaise(true);
    button.setPopupMode(QToolButton::InstantPopup);
    auto *const menu = new QMenu(&button);
    // Filled as it opens, so the items follow the source and the stage state of that moment.
    connect(menu, &QMenu::aboutToShow, menu, [this, menu, sourceID] {
        menu->clear();
        if (const std::optional<SharedTimerSource> current = source(sourceID))
            addSourceItems(*menu, *current);
    });
    button.setMenu(menu);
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
    const std::optional<WatchTimerSnapshot> snapshot = m_model.snapshotForTimer(id, m_clock.now());
    if (!snapshot)
        return nullptr;
    auto *const menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("row-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addTimerMenuItems(*menu, m_model, *snapshot, QStringLiteral("edit-timer"), QStringLiteral("remove-timer"),
        requestsBySignals(this));
    return menu;
}

} // namespace veltrane
