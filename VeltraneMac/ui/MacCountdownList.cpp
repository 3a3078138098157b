#include "VeltraneMac/ui/MacCountdownList.h"

#include "VeltraneMac/GroupSnapshotsBySource.h"
#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/VeltraneMacModel.h"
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
QString sourceObjectName(const QString &prefix, const SharedTimerSource &source)
{
    return prefix + uuidText(source.id);
}
} // namespace

MacCountdownList::MacCountdownList(VeltraneMacModel &model, Clock &clock, QWidget *parent)
    : QTreeWidget(parent)
    , m_model(model)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("countdown-list"));
    setColumnCount(2);
    header()->hide();
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QTreeWidget::customContextMenuRequested, this, &MacCountdownList::showRowMenu);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection &chosen) {
        if (m_rebuilding || chosen.indexes().isEmpty())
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
    m_rebuilding = true;
    clear();
    const QList<WatchTimerSnapshot> builtIn = m_model.localTimers().snapshots(m_clock.now());
    if (!builtIn.isEmpty())
        addSection(QStringLiteral("Built-in Timers"), builtIn);
    const QHash<QUuid, QList<WatchTimerSnapshot>> groups = groupSnapshotsBySource(m_model.store().snapshots());
    for (const SharedTimerSource &source : m_model.store().sources())
        addSource(source, groups.value(source.id));
    expandAll();
    setEnabled(m_model.output().state() != StageMessagePublisher::State::checking);
    m_rebuilding = false;
    showModelSelection();
}

void MacCountdownList::addSection(const QString &title, const QList<WatchTimerSnapshot> &rows)
{
    auto *const section = new QTreeWidgetItem(this, {title});
    section->setFlags(Qt::ItemIsEnabled);
    section->setFirstColumnSpanned(true);
    for (const WatchTimerSnapshot &snapshot : rows)
        addRow(*section, snapshot);
}

void MacCountdownList::addSource(const SharedTimerSource &source, const QList<WatchTimerSnapshot> &rows)
{
    const QString title = m_model.store().sourceTitle(source);
    auto *const section = new QTreeWidgetItem(this);
    section->setFlags(Qt::ItemIsEnabled);
    section->setFirstColumnSpanned(true);
    auto *const header = new QWidget();
    header->setObjectName(sourceObjectName(QStringLiteral("source-header:"), source));
    auto *const headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    auto *const titleLabel = new QLabel(header);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    titleLabel->setMaximumHeight(titleLabel->fontMetrics().lineSpacing() * 2);
    titleLabel->setText(title);
    titleLabel->setToolTip(title);
    headerLayout->addWidget(titleLabel, 1);
    auto *const options = new QToolButton(header);
    options->setObjectName(sourceObjectName(QStringLiteral("source-options:"), source));
    options->setAccessibleName(QStringLiteral("Options for ") + title);
    options->setIcon(look::icon(look::Symbol::ellipsisCircle));
    options->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    attachSourceMenu(*options, source);
    headerLayout->addWidget(options);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, header, [this, header, source](const QPoint &position) {
        auto *const menu = new QMenu(header);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        addSourceItems(*menu, source);
        menu->popup(header->mapToGlobal(position));
    });
    setItemWidget(section, 0, header);

    if (!rows.isEmpty()) {
        for (const WatchTimerSnapshot &snapshot : rows)
            addRow(*section, snapshot);
        return;
    }

    auto *const status = new QTreeWidgetItem(section);
    status->setData(0, tagRole, home::statusItemTag(source.id));
    status->setFirstColumnSpanned(true);
    auto *const item = new QWidget();
    item->setObjectName(sourceObjectName(QStringLiteral("source-status:"), source));
    auto *const layout = new QVBoxLayout(item);
    layout->setAlignment(Qt::AlignLeft);
    const TimerStore &store = m_model.store();
    if (home::hasRemovedCountdowns(store, source.id)) {
        auto *const restore = new QPushButton(QStringLiteral("Restore Removed Timers"), item);
        restore->setObjectName(QStringLiteral("restore"));
        restore->setFlat(true);
        connect(
            restore, &QPushButton::clicked, this, [this, id = source.id] { m_model.store().restoreRemovedTimers(id); });
        layout->addWidget(restore);
    } else {
        const auto connection = store.connections().find(source.id);
        auto *const line = new QLabel(
            home::statusLine(
                connection == store.connections().end() ? std::nullopt : std::optional<SourceConnection>(*connection)),
            item);
        line->setObjectName(QStringLiteral("status-line"));
        layout->addWidget(line);
        if (const auto error = store.errors().find(source.id); error != store.errors().end()) {
            auto *const errorLabel = new QLabel(item);
            errorLabel->setObjectName(QStringLiteral("status-error"));
            errorLabel->setTextFormat(Qt::PlainText);
            errorLabel->setWordWrap(true);
            errorLabel->setText(*error);
            errorLabel->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(errorLabel);
        }
        auto *const reconnect = new QPushButton(QStringLiteral("Reconnect"), item);
        reconnect->setObjectName(QStringLiteral("reconnect"));
        reconnect->setEnabled(!home::stageBusy(m_model));
        connect(
            reconnect, &QPushButton::clicked, this, [this, id = source.id] { m_model.store().reconnectSource(id); });
        layout->addWidget(reconnect);
    }
    auto *const sourceOptions = new QToolButton(item);
    sourceOptions->setObjectName(QStringLiteral("source-options-menu"));
    sourceOptions->setText(QStringLiteral("Source Options"));
    attachSourceMenu(*sourceOptions, source);
    layout->addWidget(sourceOptions);
    setItemWidget(status, 0, item);
}

void MacCountdownList::addRow(QTreeWidgetItem &section, const WatchTimerSnapshot &snapshot)
{
    auto *const row = new QTreeWidgetItem(&section, {snapshot.name + u'\n' + snapshot.metricLabel()});
    row->setData(0, tagRole, snapshot.id);
    if (m_model.isSending() && m_model.stageTimerID() == snapshot.id) {
        row->setText(1, QStringLiteral("\u25C9"));
        row->setData(1, Qt::AccessibleTextRole, QStringLiteral("Selected for stage"));
        row->setToolTip(1, QStringLiteral("Selected for stage"));
    }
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

void MacCountdownList::attachSourceMenu(QToolButton &button, const SharedTimerSource &source)
{
    button.setAutoRaise(true);
    button.setPopupMode(QToolButton::InstantPopup);
    auto *const menu = new QMenu(&button);
    // Filled as it opens, so the items follow the stage state of that moment.
    connect(menu, &QMenu::aboutToShow, menu, [this, menu, source] {
        menu->clear();
        addSourceItems(*menu, source);
    });
    button.setMenu(menu);
}

void MacCountdownList::showModelSelection()
{
    const bool rebuilding = std::exchange(m_rebuilding, true);
    clearSelection();
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if ((*it)->data(0, tagRole).toString() == m_model.selected() && !m_model.selected().isEmpty()) {
            (*it)->setSelected(true);
            break;
        }
    m_rebuilding = rebuilding;
}

void MacCountdownList::showRowMenu(const QPoint &position)
{
    QTreeWidgetItem *const row = itemAt(position);
    if (!row)
        return;
    if (QMenu *const menu = makeRowMenu(row->data(0, tagRole).toString()))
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
