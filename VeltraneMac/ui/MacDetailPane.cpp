/*
 * Builds the pane's column of widgets once and afterwards changes only their text, visibility and
 * enabled state, apart from the options menu, which is filled again at each opening. Changes of
 * the model and its output run refresh(), which rewrites the error lines and the caption too;
 * changes of the store and the built-in countdowns run just refreshSelection(). The header, the
 * menu and Full Screen look the selected countdown up when they need it, so none of them works
 * from a stored snapshot.
 */
#include "VeltraneMac/ui/MacDetailPane.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/DetailPaneNames.h"
#include "VeltraneMac/ui/MacCountdownPreview.h"
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/MacStageOutputPanel.h"
#include "VeltraneMac/ui/TimerMenuItems.h"
#include "platform/Clock.h"
#include "stage/TimerDisplay.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace veltrane {

namespace names = detailPaneNames;

namespace {
QLabel *makeErrorLine(const QString &objectName)
{
    auto *const label = new QLabel();
    label->setObjectName(objectName);
    // QLabel guesses the format by default, so an error text with tags in it could be drawn as
    // rich text; plain text shows it as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    look::setOrange(*label);
    return label;
}

// A hidden label takes no room in the column, so absent errors leave no gap. Visibility follows
// whether there is a value, not its length: an empty string that is present still shows a blank
// line.
void showLine(QLabel &label, const std::optional<QString> &text)
{
    label.setText(text.value_or(QString()));
    label.setVisible(text.has_value());
}
} // namespace

MacDetailPane::MacDetailPane(VeltraneMacModel &model, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_clock(clock)
{
    setObjectName(names::pane);
    setMaximumWidth(820);
    auto *const layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(26);
    layout->setAlignment(Qt::AlignTop);

    // 1. The header.
    auto *const header = new QHBoxLayout();
    auto *const title = new QLabel(QStringLiteral("Countdown"));
    title->setObjectName(names::title);
    look::setTextStyle(*title, look::TextStyle::largeTitle);
    header->addWidget(title);
    header->addStretch();
    m_timerOptions = new QToolButton();
    m_timerOptions->setObjectName(names::timerOptions);
    m_timerOptions->setText(QStringLiteral("Timer Options"));
    m_timerOptions->setToolTip(QStringLiteral("Timer Options"));
    m_timerOptions->setAccessibleName(QStringLiteral("Timer Options"));
    m_timerOptions->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_timerOptions->setPopupMode(QToolButton::InstantPopup);
    m_timerOptions->setAutoRaise(true);
    look::setSymbol(*m_timerOptions, look::Symbol::ellipsisCircle);
    // QToolButton::setMenu takes no ownership, so the pane is the menu's parent and deletes it.
    m_menu = new QMenu(this);
    m_menu->setObjectName(names::timerOptions + QStringLiteral("Menu"));
    m_timerOptions->setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &MacDetailPane::buildMenu);
    header->addWidget(m_timerOptions);
    m_fullScreen = new QPushButton(QStringLiteral("Full Screen"));
    m_fullScreen->setObjectName(names::fullScreen);
    look::setSymbol(*m_fullScreen, look::Symbol::arrowUpLeftAndArrowDownRight);
    connect(m_fullScreen, &QPushButton::clicked, this, &MacDetailPane::showFullScreen);
    header->addWidget(m_fullScreen);
    layout->addLayout(header);

    // 2-4. The error lines.
    m_stageSwitchError = makeErrorLine(names::stageSwitchError);
    m_continuityError = makeErrorLine(names::continuityError);
    m_managementErrorLine = makeErrorLine(names::managementError);
    for (QLabel *line : {m_stageSwitchError, m_continuityError, m_managementErrorLine})
        layout->addWidget(line);

    // 5-7. The preview, the stage output panel and the caption.
    m_preview = new MacCountdownPreview(model, clock);
    layout->addWidget(m_preview);
    m_outputPanel = new MacStageOutputPanel(model);
    layout->addWidget(m_outputPanel);
    m_caption = new QLabel();
    m_caption->setObjectName(names::caption);
    m_caption->setWordWrap(true);
    look::setTextStyle(*m_caption, look::TextStyle::caption, true);
    layout->addWidget(m_caption);

    connect(&model, &VeltraneMacModel::changed, this, &MacDetailPane::refresh);
    connect(&model.output(), &StageMessagePublisher::stateChanged, this, &MacDetailPane::refresh);
    // The countdowns change only what depends on the selected one.
    connect(&model.store(), &TimerStore::changed, this, &MacDetailPane::refreshSelection);
    connect(&model.localTimers(), &MacLocalTimers::timersChanged, this, &MacDetailPane::refreshSelection);
    // Comes last, as it touches the labels and buttons made above; it also hides the error lines
    // that have nothing to show.
    refresh();
}

void MacDetailPane::setManagementError(const std::optional<QString> &error)
{
    // Kept because refresh() rewrites this line on model changes too and would otherwise lose the
    // window's error.
    m_managementError = error;
    showLine(*m_managementErrorLine, error);
}

void MacDetailPane::setSourceOptions(SourceOptions options)
{
    m_sourceOptions = std::move(options);
    refresh();
}

// Resolves the selected id anew at the clock's current time; no value means the id does not
// resolve now.
std::optional<WatchTimerSnapshot> MacDetailPane::currentSnapshot() const
{
    return m_model.snapshotForTimer(m_model.selected(), m_clock.now());
}

void MacDetailPane::refresh()
{
    refreshSelection();
    showLine(*m_stageSwitchError, m_model.stageSwitchError());
    showLine(*m_continuityError, m_model.continuityError());
    showLine(*m_managementErrorLine, m_managementError);
    m_caption->setText(m_model.stageOutputMode() == MacStageOutput::stageMessage ? stageMessageCaption : htmlCaption);
}

void MacDetailPane::refreshSelection()
{
    const bool hasSnapshot = currentSnapshot().has_value();
    // Without a countdown the options button disappears, while Full Screen stays in place,
    // disabled.
    m_timerOptions->setVisible(hasSnapshot);
    m_fullScreen->setEnabled(hasSnapshot);
}

// Built as the menu opens, so an item is never deleted while its own action runs.
void MacDetailPane::buildMenu()
{
    m_menu->clear();
    // One lookup serves the whole menu, so the timer items and the source sub-menu concern the
    // same countdown.
    const std::optional<WatchTimerSnapshot> snapshot = currentSnapshot();
    if (!snapshot)
        return;
    addTimerMenuItems(*m_menu, m_model, *snapshot, names::editTimer, names::removeTimer, requestsBySignals(this));

    const QList<SharedTimerSource> sources = m_model.store().sources();
    // A countdown whose source is not among the store's saved ones gets the timer items alone,
    // without separator or sub-menu.
    const auto source = std::find_if(sources.cbegin(), sources.cend(),
        [&snapshot](const SharedTimerSource &saved) { return saved.id == snapshot->sourceID; });
    if (source == sources.cend())
        return;
    m_menu->addSeparator();
    QMenu *const sourceMenu = m_menu->addMenu(QStringLiteral("Source Options"));
    sourceMenu->setObjectName(names::sourceOptions);
    // Calling an empty std::function throws, and the window may not have set one; the sub-menu
    // then stays empty.
    if (m_sourceOptions)
        m_sourceOptions(*sourceMenu, *source);
}

void MacDetailPane::showFullScreen()
{
    const std::optional<WatchTimerSnapshot> snapshot = currentSnapshot();
    if (!snapshot)
        return;
    // The display asks again on every redraw; it must not keep the model alive.
    m_model.timerDisplay().show(*snapshot, m_model.store(),
        [model = QPointer<VeltraneMacModel>(&m_model), &clock = m_clock](
            const QString &id) -> std::optional<WatchTimerSnapshot> {
            if (!model)
                return std::nullopt;
            // Uses the id the display passes in, not the pane's selection, and reads the clock
            // afresh at each call.
            return model->snapshotForTimer(id, clock.now());
        });
}

} // namespace veltrane
