#include "VeltraneMac/ui/VeltraneStageMenu.h"

#include "VeltraneMac/GroupSnapshotsBySource.h"
#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/MakerLinks.h"
#include "platform/Clock.h"
#include "platform/UUIDText.h"

#include <QAction>
#include <QFont>
#include <QHash>
#include <QKeySequence>
#include <QMenu>
#include <QSet>
#include <QTimer>

namespace veltrane {

namespace {
// A menu reads "&" as the mark of a shortcut letter; names from sources are shown as they are.
QString menuText(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

QAction *addText(QMenu &menu, const QString &objectName, const QString &text)
{
    QAction *const action = menu.addAction(menuText(text));
    action->setObjectName(objectName);
    action->setEnabled(false);
    return action;
}

} // namespace

VeltraneStageMenu::VeltraneStageMenu(
    VeltraneMacModel &model, Clock &clock, URLOpener &links, Actions actions, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_clock(clock)
    , m_links(links)
    , m_actions(std::move(actions))
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("stageMenu"));
    QMenu &menu = *m_menu;
    m_status = addText(menu, QStringLiteral("stageStatus"), QString());
    m_switchError = addText(menu, QStringLiteral("stageSwitchError"), QString());
    m_noCountdowns = addText(menu, QStringLiteral("noCountdowns"), noCountdownsText);
    m_listEnd = menu.addSeparator();

    m_send = menu.addAction(QStringLiteral("Send to Stage"));
    m_send->setObjectName(QStringLiteral("sendToStage"));
    connect(m_send, &QAction::triggered, this, [this] { m_model.sendToStage(); });
    m_stop = menu.addAction(QStringLiteral("Stop Sending"));
    m_stop->setObjectName(QStringLiteral("stopSending"));
    connect(m_stop, &QAction::triggered, this, [this] { m_model.stopSending(); });
    QAction *const open = menu.addAction(QStringLiteral("Open Veltrane"));
    open->setObjectName(QStringLiteral("openVeltrane"));
    connect(open, &QAction::triggered, this, [this] { m_actions.openWindow(QStringLiteral("countdowns")); });
    menu.addSeparator();

    QMenu *const orvane = menu.addMenu(QStringLiteral("Orvane"));
    orvane->setObjectName(QStringLiteral("orvaneMenu"));
    makerLinks::addProductLinks(*orvane, m_links);
    makerLinks::addHavrelLink(menu, m_links);

    // Without a window open there is no menu bar on Linux, so the tray offers the quit.
    menu.addSeparator();
    QAction *const quit = menu.addAction(QStringLiteral("Quit Veltrane"));
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] { m_actions.quit(); });

    const auto schedule = [this] { scheduleUpdate(); };
    connect(&model, &VeltraneMacModel::changed, this, schedule);
    connect(&model.store(), &TimerStore::changed, this, schedule);
    connect(&model.output(), &StageMessagePublisher::stateChanged, this, schedule);
    connect(&model.output(), &StageMessagePublisher::statusChanged, this, schedule);
    connect(&model.output(), &StageMessagePublisher::presentedTimerIDChanged, this, schedule);
    connect(&model.localTimers(), &MacLocalTimers::timersChanged, this, schedule);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &VeltraneStageMenu::update);
    update();
}

VeltraneStageMenu::~VeltraneStageMenu() = default;

void VeltraneStageMenu::scheduleUpdate()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_updateScheduled)
            update();
    });
}

void VeltraneStageMenu::update()
{
    m_updateScheduled = false;
    m_status->setText(menuText(m_model.stageStatusText()));
    const std::optional<QString> error = m_model.stageSwitchError();
    m_switchError->setText(menuText(error.value_or(QString())));
    m_switchError->setVisible(error.has_value());
    updateCountdownList();

    const bool sending = m_model.isSending();
    m_stop->setVisible(sending);
    m_send->setVisible(!sending);
    m_send->setEnabled(m_model.canSend());
}

QList<VeltraneStageMenu::ListItem> VeltraneStageMenu::countdownList() const
{
    TimerStore &store = m_model.store();
    const QList<WatchTimerSnapshot> snapshots = store.snapshots();
    const QHash<QUuid, SnapshotRefs> groups = groupSnapshotsBySource(snapshots);
    const QList<WatchTimerSnapshot> builtIn = m_model.localTimers().snapshots(m_clock.now());

    const bool sending = m_model.isSending();
    const std::optional<QString> marked = sending ? m_model.stageTimerID() : std::optional(m_model.selected());
    const bool checking = m_model.output().state() == StageMessagePublisher::State::checking;
    QList<ListItem> items;
    // A header is a disabled item, not a titled separator: StatusNotifier hosts draw a separator
    // without its title, and same-named countdowns of two sources would look alike.
    const auto addGroup = [&](const QString &objectName, const QString &title, const SnapshotRefs &rows) {
        items.append({.objectName = objectName,
            .text = title,
            .header = true,
            .enabled = false,
            .marked = false,
            .countdownID = {}});
        for (const WatchTimerSnapshot *const snapshot : rows) {
            items.append({.objectName = QStringLiteral("countdown:") + snapshot->id,
                .text = snapshot->name,
                .enabled = !checking && (!sending || m_model.hasCurrentReading(snapshot->id)),
                .marked = marked == snapshot->id,
                .countdownID = snapshot->id});
        }
    };
    if (!builtIn.isEmpty())
        addGroup(QStringLiteral("section:builtIn"), builtInHeader, snapshotRefs(builtIn));
    // Held const: a loop over the temporary list would detach it and copy every source.
    const QList<SharedTimerSource> sources = store.sources();
    for (const SharedTimerSource &source : sources) {
        const auto group = groups.constFind(source.id);
        if (group != groups.cend())
            addGroup(QStringLiteral("section:") + uuidText(source.id), store.sourceTitle(source), *group);
    }
    return items;
}

QAction *VeltraneStageMenu::makeListAction(const ListItem &item)
{
    auto *const action = new QAction(m_menu.get());
    action->setObjectName(item.objectName);
    if (item.header) {
        QFont font = action->font();
        font.setBold(true);
        action->setFont(font);
    } else {
        connect(action, &QAction::triggered, this, [this, id = item.countdownID] {
            // A click flips a checkable row's mark: the next update puts every mark back as the
            // model has it, even when the list itself is unchanged.
            m_shownItems.reset();
            scheduleUpdate();
            m_model.selectTimer(id);
        });
    }
    return action;
}

void VeltraneStageMenu::updateCountdownList()
{
    QList<ListItem> items = countdownList();
    // Most changes (a new reading) leave every item as it is shown.
    if (items == m_shownItems)
        return;
    QHash<QString, QAction *> existing;
    for (QAction *const action : std::as_const(m_listActions))
        existing.insert(action->objectName(), action);

    QList<QAction *> wanted;
    QList<QAction *> gone;
    for (const ListItem &item : items) {
        QAction *action = existing.take(item.objectName);
        // A row whose mark comes or goes is a new item. Only the marked row is checkable (a
        // checkable row draws an empty box in most styles), and when a row stops being checkable
        // Qt's D-Bus export stops sending its mark without saying it went: a StatusNotifier host
        // keeps what it was last told and would go on drawing the mark. Likewise some hosts settle
        // whether an item can carry a mark when it first appears.
        if (action && action->isCheckable() != item.marked) {
            gone.append(action);
            action = nullptr;
        }
        if (!action)
            action = makeListAction(item);
        action->setText(menuText(item.text));
        action->setEnabled(item.enabled);
        action->setCheckable(item.marked);
        action->setChecked(item.marked);
        wanted.append(action);
    }
    // Gone from the list: removed now, deleted once the event loop is back (this may run inside
    // an item's own action when the menu is about to show).
    gone.append(existing.values());
    for (QAction *const action : std::as_const(gone)) {
        m_menu->removeAction(action);
        action->deleteLater();
    }
    placeListActions(wanted);
    m_listActions = wanted;
    m_noCountdowns->setVisible(wanted.isEmpty());
    m_shownItems = std::move(items);
}

void VeltraneStageMenu::placeListActions(const QList<QAction *> &wanted)
{
    // A host sees an item put in again as a new one: the rows already shown stay where they are
    // when their order holds, and each new row goes in before the row that follows it.
    const QList<QAction *> menuActions = m_menu->actions();
    const QSet<QAction *> inMenu(menuActions.cbegin(), menuActions.cend());
    const QSet<QAction *> wantedSet(wanted.cbegin(), wanted.cend());
    QList<QAction *> shownOrder;
    for (QAction *const action : menuActions) {
        if (wantedSet.contains(action))
            shownOrder.append(action);
    }
    QList<QAction *> wantedOrder;
    for (QAction *const action : wanted) {
        if (inMenu.contains(action))
            wantedOrder.append(action);
    }
    if (shownOrder != wantedOrder) {
        for (QAction *const action : wanted)
            m_menu->insertAction(m_listEnd, action);
        return;
    }
    for (qsizetype index = wanted.size() - 1; index >= 0; --index) {
        if (!inMenu.contains(wanted.at(index)))
            m_menu->insertAction(index + 1 < wanted.size() ? wanted.at(index + 1) : m_listEnd, wanted.at(index));
    }
}

} // namespace veltrane
