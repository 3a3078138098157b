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

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {
static_assert(MacCountdownList::tagRole == CountdownListModel::tagRole);

using ItemKind = CountdownListModel::ItemKind;

QString sourceObjectName(const QString &prefix, const QUuid &sourceID)
{
    return prefix + uuidText(sourceID);
}

ItemKind kindOf(const QModelIndex &index)
{
    return index.data(CountdownListModel::kindRole).value<ItemKind>();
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
    setItemDelegate(new CountdownRowDelegate(this));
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
    connect(&model, &VeltraneMacModel::changed, this, &MacCountdownList::refresh);
    connect(&model.output(), &StageMessagePublisher::stateChanged, this, &MacCountdownList::refresh);
    connect(&model.store(), &TimerStore::changed, this, &MacCountdownList::refresh);
    connect(&model.localTimers(), &MacLocalTimers::timersChanged, this, &MacCountdownList::refresh);
    refresh();
}

void MacCountdownList::refresh()
{
    const bool applying = std::exchange(m_applying, true);
    m_items->refresh();
    setUpArrivals();
    setEnabled(m_model.output().state() != StageMessagePublisher::State::checking);
    m_applying = applying;
    showModelSelection();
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
    for (const QModelIndex &index : std::as_const(items))
        setUpItem(index);
    // Only a new section or status item changes the Tab chain: countdown rows carry no controls.
    if (!items.isEmpty())
        orderTabs();
}

// The items' controls follow the list in the Tab chain, in the items' order: made later than the
// window's other controls, they would come last, after the detail pane.
void MacCountdownList::orderTabs()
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
}

void MacCountdownList::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // The widgets first, so that the view measures the row with their new content.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        updateItemWidget(m_items->index(row, 0, topLeft.parent()));
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

void MacCountdownList::setUpItem(const QModelIndex &index)
{
    const QUuid sourceID = index.data(CountdownListModel::sourceIDRole).toUuid();
    switch (kindOf(index)) {
    case ItemKind::header:
        if (!sourceID.isNull())
            setIndexWidget(index, makeSourceHeader(sourceID));
        break;
    case ItemKind::status:
        setIndexWidget(index, makeStatusItem(sourceID));
        break;
    case ItemKind::row:
        return;
    }
    updateItemWidget(index);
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
    QWidget *const widget = indexWidget(index);
    if (!widget)
        return;
    if (kindOf(index) == ItemKind::header) {
        const QString title = index.data().toString();
        auto &titleLabel = child<QLabel>(*widget, QStringLiteral("source-title"));
        titleLabel.setText(title);
        titleLabel.setToolTip(title);
        widget->findChild<QToolButton *>(QString(), Qt::FindDirectChildrenOnly)
            ->setAccessibleName(QStringLiteral("Options for ") + title);
        return;
    }
    const bool restore = index.data(CountdownListModel::restoreRole).toBool();
    const QString error = index.data(CountdownListModel::errorRole).toString();
    child<QPushButton>(*widget, QStringLiteral("restore")).setVisible(restore);
    auto &line = child<QLabel>(*widget, QStringLiteral("status-line"));
    line.setText(index.data().toString());
    line.setVisible(!restore);
    auto &errorLabel = child<QLabel>(*widget, QStringLiteral("status-error"));
    errorLabel.setText(error);
    errorLabel.setVisible(!restore && !error.isEmpty());
    auto &reconnect = child<QPushButton>(*widget, QStringLiteral("reconnect"));
    reconnect.setVisible(!restore);
    reconnect.setEnabled(index.data(CountdownListModel::reconnectEnabledRole).toBool());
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

void MacCountdownList::showModelSelection()
{
    const QString selected = m_model.selected();
    const QModelIndex wanted = selected.isEmpty() ? QModelIndex() : m_items->indexOfTag(selected);
    const QModelIndexList shown = selectionModel()->selectedRows();
    if (wanted.isValid() ? shown == QModelIndexList {wanted} : shown.isEmpty())
        return;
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
