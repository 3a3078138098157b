#include "VeltraneMac/ui/VeltraneMacHome.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/AddTimerSourceButton.h"
#include "VeltraneMac/ui/FormStyle.h"
#include "VeltraneMac/ui/MacCountdownList.h"
#include "VeltraneMac/ui/MacDetailPane.h"
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/MacTimerEditors.h"
#include "VeltraneMac/ui/SettingsUnsavedNotice.h"
#include "model/TimerStore.h"
#include "network/MacTimerBroadcast.h"
#include "network/TimerSourceDiscovery.h"
#include "network/ui/MacTimerBroadcastSheet.h"
#include "platform/Clock.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>

namespace veltrane {

namespace {
// The detail column's background: sRGB 8/255 in each channel.
const QColor detailBackground(8, 8, 8);

QString minutesText(qint64 seconds)
{
    return QString::number(seconds / 60);
}

QString secondsText(qint64 seconds)
{
    return QString::number(seconds % 60);
}
} // namespace

VeltraneMacHome::VeltraneMacHome(Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_model(environment.model)
    , m_broadcast(environment.broadcast)
    , m_clock(environment.clock)
    , m_links(environment.links)
    , m_signInCallbacks(environment.signInCallbacks)
    , m_discovery(std::move(environment.discovery))
{
    setObjectName(QStringLiteral("home"));
    setMinimumSize(850, 580);
    setPalette(look::darkPalette());
    // Connected before the views are made, so that it runs before they update (a signal calls its
    // slots in the order they were connected).
    const auto noteFocus = [this] { m_focusBeforeChange = window()->focusWidget(); };
    connect(&m_model, &VeltraneMacModel::changed, this, noteFocus);
    connect(&m_model.store(), &TimerStore::changed, this, noteFocus);
    connect(&m_model.localTimers(), &MacLocalTimers::timersChanged, this, noteFocus);

    auto *const split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("home-split"));
    split->setChildrenCollapsible(false);
    split->addWidget(makeSidebar());

    m_detailColumn = new QStackedWidget();
    m_detailColumn->setObjectName(QStringLiteral("detail-column"));
    QPalette detailPalette = m_detailColumn->palette();
    detailPalette.setColor(QPalette::Window, detailBackground);
    m_detailColumn->setPalette(detailPalette);
    m_detailColumn->setAutoFillBackground(true);
    m_emptyState = new NoTimersView();
    connect(m_emptyState, &NoTimersView::createTimerRequested, this, [this] { showLocalEditor(std::nullopt); });
    connect(m_emptyState, &NoTimersView::newSourceRequested, this, [this](NewSource kind) { showSourceSheet(kind); });
    // Started here and left to run: the model reports its end.
    connect(m_emptyState, &NoTimersView::stopSendingRequested, this, [this] { m_model.stopSending(); });
    m_detailColumn->addWidget(m_emptyState);
    split->addWidget(m_detailColumn);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarIdealWidth, 1040 - sidebarIdealWidth});

    auto *const layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Above everything while the settings cannot be written.
    layout->addWidget(makeSettingsUnsavedNotice(m_model));
    // The content takes all the height the notice's text leaves: both would share it otherwise.
    layout->addWidget(split, 1);

    connect(m_list, &MacCountdownList::editSourceRequested, this,
        [this](const SharedTimerSource &source) { showSourceSheet(source); });
    connect(m_list, &MacCountdownList::removeSourceRequested, this,
        [this](const SharedTimerSource &source) { askRemoval(source); });
    connect(m_list, &MacCountdownList::editLocalTimerRequested, this,
        [this](const MacLocalTimer &timer) { showLocalEditor(timer); });
    connect(m_list, &MacCountdownList::editCountdownRequested, this, &VeltraneMacHome::showRenameSheet);
    connect(m_list, &MacCountdownList::removalRequested, this,
        [this](const WatchTimerSnapshot &snapshot) { askRemoval(snapshot); });

    connectRefresh();
    refresh();
}

// Last, after every view's own update: the refresh looks at where the focus went. Again whenever
// a view is made later.
void VeltraneMacHome::connectRefresh()
{
    const auto connectLast = [this](const auto *sender, auto signal) {
        disconnect(sender, signal, this, &VeltraneMacHome::refresh);
        connect(sender, signal, this, &VeltraneMacHome::refresh);
    };
    connectLast(&m_model, &VeltraneMacModel::changed);
    connectLast(&m_model.output(), &StageMessagePublisher::stateChanged);
    connectLast(&m_model.store(), &TimerStore::changed);
    connectLast(&m_model.localTimers(), &MacLocalTimers::timersChanged);
    connectLast(m_discovery.get(), &TimerSourceDiscovery::changed);
    connectLast(&m_broadcast, &MacTimerBroadcast::changed);
}

VeltraneMacHome::~VeltraneMacHome()
{
    if (!m_sourceSheet)
        return;
    // The sheet goes with the window, and first: it shows this window's search. The model hears
    // of it once the window is gone: its views must not redraw while their window is being taken
    // apart.
    disconnect(m_sourceSheet, nullptr, this, nullptr);
    delete m_sourceSheet.data();
    QTimer::singleShot(0, &m_model, [&model = m_model] { model.setEditingSource(false); });
}

QDialog *VeltraneMacHome::sourceSheet() const
{
    return qobject_cast<QDialog *>(m_sourceSheet.data());
}

QDialog *VeltraneMacHome::localEditor() const
{
    return m_localEditor;
}

QDialog *VeltraneMacHome::renameSheet() const
{
    return m_renameSheet;
}

QDialog *VeltraneMacHome::broadcastSheet() const
{
    return m_broadcastSheet;
}

QMessageBox *VeltraneMacHome::removalAlert() const
{
    return m_removalAlert;
}

MacDetailPane &VeltraneMacHome::detailPane()
{
    detailPage();
    return *m_detailPane;
}

// Made when first needed, or once the window's first frame is drawn: a window without countdowns
// opens on the empty state, and the pane with its stage output panel takes long to build.
QWidget &VeltraneMacHome::detailPage()
{
    if (m_detailScroll)
        return *m_detailScroll;
    auto *const scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("detail-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area's own background would cover the column's.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    m_detailPane = new MacDetailPane(m_model, m_clock);
    m_detailPane->setSourceOptions(
        [this](QMenu &menu, const SharedTimerSource &source) { m_list->addSourceItems(menu, source); });
    if (m_managementError)
        m_detailPane->setManagementError(m_managementError);
    connect(m_detailPane, &MacDetailPane::editLocalTimerRequested, this,
        [this](const MacLocalTimer &timer) { showLocalEditor(timer); });
    connect(m_detailPane, &MacDetailPane::editCountdownRequested, this, &VeltraneMacHome::showRenameSheet);
    connect(m_detailPane, &MacDetailPane::removalRequested, this,
        [this](const WatchTimerSnapshot &snapshot) { askRemoval(snapshot); });
    scroll->setWidget(m_detailPane);
    formStyle::keepFocusInView(*scroll);
    m_detailScroll = scroll;
    m_detailColumn->addWidget(scroll);
    connectRefresh();
    return *scroll;
}

QWidget *VeltraneMacHome::makeSidebar()
{
    auto *const sidebar = new QWidget();
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(sidebarMinimumWidth);
    auto *const layout = new QVBoxLayout(sidebar);
    layout->setSpacing(16);
    layout->setContentsMargins(0, 18, 0, 18);

    auto *const wordmark = new QLabel();
    wordmark->setObjectName(QStringLiteral("TimerWordmark"));
    wordmark->setAccessibleName(QStringLiteral("Veltrane"));
    // Drawn once, fitted into the width it is shown at: asking the icon for its actual size first
    // would read and draw the drawing a second time.
    wordmark->setPixmap(QIcon(QStringLiteral(":/TimerWordmark.svg")).pixmap(QSize(210, 210)));
    wordmark->setFixedWidth(210);
    wordmark->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(wordmark, 0, Qt::AlignHCenter);

    m_list = new MacCountdownList(m_model, m_clock);
    layout->addWidget(m_list, 1);

    // The items below keep the default padding at the sides.
    const auto addPadded = [layout](QWidget *widget) {
        auto *const row = new QHBoxLayout();
        row->setContentsMargins(16, 0, 16, 0);
        row->addWidget(widget);
        layout->addLayout(row);
    };
    m_nearby = new QPushButton();
    m_nearby->setObjectName(QStringLiteral("nearby-sources"));
    look::setSymbol(*m_nearby, look::Symbol::dotRadiowavesLeftAndRight);
    connect(m_nearby, &QPushButton::clicked, this, [this] { showSourceSheet(NewSource::local); });
    addPadded(m_nearby);

    m_addSource = new AddTimerSourceButton(QStringLiteral("timer-source-menu"));
    connect(m_addSource, &AddTimerSourceButton::createTimerRequested, this, [this] { showLocalEditor(std::nullopt); });
    connect(m_addSource, &AddTimerSourceButton::newSourceRequested, this,
        [this](NewSource kind) { showSourceSheet(kind); });
    addPadded(m_addSource);

    m_sharing = new QPushButton();
    m_sharing->setObjectName(QStringLiteral("sharing"));
    look::setSymbol(*m_sharing, look::Symbol::dotRadiowavesLeftAndRight);
    connect(m_sharing, &QPushButton::clicked, this, &VeltraneMacHome::showBroadcastSheet);
    addPadded(m_sharing);
    return sidebar;
}

void VeltraneMacHome::refresh()
{
    const bool timers = home::hasTimers(m_model.store(), m_model.localTimers());
    const bool busy = home::stageBusy(m_model);
    const bool canCreate = m_model.localTimers().timers().size() < MacLocalTimers::countLimit;

    const QList<TimerSourceMatch> &matches = m_discovery->matches();
    const QList<SharedTimerSource> sources = m_model.store().sources();
    if (m_nearbyCount.count < 0 || !matches.isSharedWith(m_nearbyCount.matches)
        || !sources.isSharedWith(m_nearbyCount.sources)) {
        const qsizetype nearby = m_discovery->listNewMatches(sources).size();
        if (nearby != m_nearbyCount.count)
            m_nearby->setText(QStringLiteral("Nearby Timer Sources (%1)").arg(nearby));
        m_nearbyCount = {matches, sources, nearby};
    }
    m_nearby->setVisible(m_nearbyCount.count > 0);
    m_nearby->setEnabled(!busy);

    m_addSource->setAvailable(busy, canCreate);
    m_addSource->setVisible(timers);

    m_sharing->setText(m_broadcast.sharing() ? QStringLiteral("Timers Sharing") : QStringLiteral("Share Timers\u2026"));

    QWidget *const page = timers ? &detailPage() : m_emptyState;
    const bool pageChanged = m_detailColumn->currentWidget() != page;
    if (pageChanged)
        m_detailColumn->setCurrentWidget(page);
    m_emptyState->setState(busy, canCreate, m_model.isSending());

    // The focused control went with its countdown (the first countdown replaced the empty state,
    // the shown one was removed): the keyboard goes to where the next countdown is chosen, not to
    // whatever follows in the Tab chain, which Space would then press.
    const QPointer<QWidget> had = std::exchange(m_focusBeforeChange, nullptr);
    if (had && m_detailColumn->isAncestorOf(had)
        && (pageChanged || !m_model.snapshotForTimer(m_model.selected(), m_clock.now())))
        formStyle::moveFocusFromGone(had, timers ? static_cast<QWidget &>(*m_list) : *m_emptyState);
}

void VeltraneMacHome::present(QDialog &dialog)
{
    dialog.setAttribute(Qt::WA_DeleteOnClose);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.open();
}

void VeltraneMacHome::showBroadcastSheet()
{
    delete m_broadcastSheet.data();
    m_broadcastSheet = new MacTimerBroadcastSheet(m_broadcast, m_model.store(), &m_model.localTimers(), m_links, this);
    m_broadcastSheet->setObjectName(QStringLiteral("broadcast-sheet"));
    present(*m_broadcastSheet);
}

void VeltraneMacHome::showLocalEditor(const std::optional<MacLocalTimer> &editing)
{
    delete m_localEditor.data();
    // A new countdown starts at two minutes.
    const qint64 duration = editing ? qint64(editing->duration) : 120;
    m_localEditor = new MacLocalTimerEditor(
        editing.has_value(), editing ? editing->name : QString(), minutesText(duration), secondsText(duration),
        [this, editing](
            const QString &name, qint64 seconds) { return home::saveLocalTimer(m_model, editing, name, seconds); },
        this);
    present(*m_localEditor);
}

void VeltraneMacHome::showRenameSheet(const WatchTimerSnapshot &snapshot)
{
    delete m_renameSheet.data();
    m_renameSheet = new MacCountdownEditor(
        home::storedName(m_model.store(), snapshot.id),
        [this, id = snapshot.id](const QString &name) { return home::renameCountdown(m_model, id, name); }, this);
    present(*m_renameSheet);
}

void VeltraneMacHome::askRemoval(const home::Removal &removal)
{
    delete m_removalAlert.data();
    const home::RemovalAlert alert = home::removalAlert(removal, m_model.store(), m_model.localTimers());
    auto *const box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("removal-alert"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(alert.title);
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.title);
    box->setInformativeText(alert.message);
    QPushButton *const confirm = box->addButton(alert.destructiveButton, QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirm-removal"));
    formStyle::setDestructive(*confirm);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm, removal](QAbstractButton *clicked) {
        if (clicked != confirm)
            return;
        confirmRemoval(this, removal);
    });
    m_removalAlert = box;
    present(*box);
}

QCoro::Task<void> VeltraneMacHome::confirmRemoval(QPointer<VeltraneMacHome> self, home::Removal removal)
{
    // The model outlives the window (the application owns both).
    std::optional<QString> error = co_await home::confirmRemoval(std::move(removal), self->m_model);
    if (!self)
        co_return;
    self->m_managementError = std::move(error);
    if (self->m_detailPane)
        self->m_detailPane->setManagementError(self->m_managementError);
}

void VeltraneMacHome::showSourceSheet(const SourceSheet &sheet)
{
    delete m_sourceSheet.data();
    QDialog *const dialog = makeSourceForm(sheet,
        {m_model, *m_discovery, m_clock, m_links, m_signInCallbacks,
            [this] {
                if (QDialog *const shown = sourceSheet())
                    shown->close();
            }},
        this);
    dialog->setObjectName(QStringLiteral("source-sheet"));
    dialog->setFixedSize(sourceSheetSize);
    m_sourceSheet = dialog;
    m_model.setEditingSource(true);
    // However it closes or goes. A sheet replaced by another one leaves the flag to its successor.
    const auto gone = [this, sheet = static_cast<QObject *>(dialog)] {
        if (m_sourceSheet && m_sourceSheet != sheet)
            return;
        m_sourceSheet = nullptr;
        m_model.setEditingSource(false);
    };
    connect(dialog, &QDialog::finished, this, gone);
    connect(dialog, &QObject::destroyed, this, gone);
    present(*dialog);
}

void VeltraneMacHome::refreshDiscovery()
{
    // Not before the window's first frame: the search lists the interfaces and works out what to
    // probe, which that frame need not wait for.
    if (!m_drawn)
        return;
    m_discovery->refreshIfNeeded(m_model.store().sources(), home::stagePort(m_model.port()));
}

void VeltraneMacHome::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    window()->installEventFilter(this);
    // A first start offers the keyboard its first action, not the empty list.
    if (m_detailColumn->currentWidget() == m_emptyState)
        m_emptyState->setFocus(Qt::OtherFocusReason);
}

// The window's phases: its first frame drawn or becoming active again refreshes the search;
// minimised, hidden or closed stops it; losing the focus changes nothing.
bool VeltraneMacHome::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        if (m_drawn)
            break;
        m_drawn = true;
        // Once the frame is done; the search unless the window went meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                refreshDiscovery();
            detailPage();
        });
        break;
    case QEvent::WindowActivate:
        refreshDiscovery();
        break;
    case QEvent::WindowStateChange:
        if (window()->isMinimized())
            m_discovery->stop();
        break;
    case QEvent::Hide:
    case QEvent::Close:
        m_discovery->stop();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrane
