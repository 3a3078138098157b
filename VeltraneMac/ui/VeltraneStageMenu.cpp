#include "VeltraneMac/ui/VeltraneStageMenu.h"

#include "VeltraneMac/GroupSnapshotsBySource.h"
#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/MakerLinks.h"
#include "platform/Clock.h"
#include "platform/UUIDText.h"

#include <QAction>
#include <QFont>
#include <QKeySequence>
#include <QMenu>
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

// A section header as a disabled item, not a titled separator: StatusNotifier hosts draw a
// separator without its title, and same-named countdowns of two sources would look alike.
void addHeader(QMenu &menu, const QString &objectName, const QString &text)
{
    QAction *const header = addText(menu, objectName, text);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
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
    const auto schedule = [this] { scheduleRebuild(); };
    connect(&model, &VeltraneMacModel::changed, this, schedule);
    connect(&model.store(), &TimerStore::changed, this, schedule);
    connect(&model.output(), &StageMessagePublisher::stateChanged, this, schedule);
    connect(&model.output(), &StageMessagePublisher::statusChanged, this, schedule);
    connect(&model.output(), &StageMessagePublisher::presentedTimerIDChanged, this, schedule);
    connect(&model.localTimers(), &MacLocalTimers::timersChanged, this, schedule);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &VeltraneStageMenu::rebuild);
    rebuild();
}

VeltraneStageMenu::~VeltraneStageMenu() = default;

void VeltraneStageMenu::scheduleRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildScheduled)
            rebuild();
    });
}

void VeltraneStageMenu::rebuild()
{
    m_rebuildScheduled = false;
    QMenu &menu = *m_menu;
    menu.clear();

    addText(menu, QStringLiteral("stageStatus"), m_model.stageStatusText());
    if (const std::optional<QString> error = m_model.stageSwitchError())
        addText(menu, QStringLiteral("stageSwitchError"), *error);
    addCountdownList();
    menu.addSeparator();

    if (m_model.isSending()) {
        QAction *const stop = menu.addAction(QStringLiteral("Stop Sending"));
        stop->setObjectName(QStringLiteral("stopSending"));
        connect(stop, &QAction::triggered, this, [this] { m_model.stopSending(); });
    } else {
        QAction *const send = menu.addAction(QStringLiteral("Send to Stage"));
        send->setObjectName(QStringLiteral("sendToStage"));
        send->setEnabled(m_model.canSend());
        connect(send, &QAction::triggered, this, [this] { m_model.sendToStage(); });
    }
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
}

void VeltraneStageMenu::addCountdownList()
{
    QMenu &menu = *m_menu;
    TimerStore &store = m_model.store();
    const auto groups = groupSnapshotsBySource(store.snapshots());
    const QList<WatchTimerSnapshot> builtIn = m_model.localTimers().snapshots(m_clock.now());
    if (groups.isEmpty() && builtIn.isEmpty()) {
        addText(menu, QStringLiteral("noCountdowns"), noCountdownsText);
        return;
    }

    const bool sending = m_model.isSending();
    const std::optional<QString> marked = sending ? m_model.stageTimerID() : std::optional(m_model.selected());
    const bool checking = m_model.output().state() == StageMessagePublisher::State::checking;
    const auto addRows = [&](const QList<WatchTimerSnapshot> &snapshots) {
        for (const WatchTimerSnapshot &snapshot : snapshots) {
            QAction *const row = menu.addAction(menuText(snapshot.name));
            row->setObjectName(QStringLiteral("countdown:") + snapshot.id);
            // Only the marked row is checkable: a checkable row draws an empty box in most styles.
            const bool isMarked = marked == snapshot.id;
            row->setCheckable(isMarked);
            row->setChecked(isMarked);
            row->setEnabled(!checking && (!sending || m_model.hasCurrentReading(snapshot.id)));
            connect(row, &QAction::triggered, this, [this, id = snapshot.id] { m_model.selectTimer(id); });
        }
    };

    if (!builtIn.isEmpty()) {
        addHeader(menu, QStringLiteral("section:builtIn"), builtInHeader);
        addRows(builtIn);
    }
    for (const SharedTimerSource &source : store.sources()) {
        const auto group = groups.constFind(source.id);
        if (group == groups.cend())
            continue;
        addHeader(menu, QStringLiteral("section:") + uuidText(source.id), store.sourceTitle(source));
        addRows(*group);
    }
}

} // namespace veltrane
