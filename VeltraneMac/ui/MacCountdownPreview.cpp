#include "VeltraneMac/ui/MacCountdownPreview.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "VeltraneMac/ui/DetailPaneNames.h"
#include "VeltraneMac/ui/ElidedLabel.h"
#include "VeltraneMac/ui/MacLook.h"
#include "model/SharedTimerAction.h"
#include "platform/Clock.h"
#include "stage/StageMessageText.h"
#include "stage/ui/CountdownColor.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace veltrane {

namespace names = detailPaneNames;

FittedClockLabel::FittedClockLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setWordWrap(false);
    // The width follows the card, never the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Medium);
    setFont(font);
    setFixedHeight(QFontMetrics(font).height());
}

void FittedClockLabel::setClockText(const QString &text)
{
    if (text == this->text())
        return;
    setText(text);
    fit();
}

void FittedClockLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FittedClockLabel::fit()
{
    QFont font = this->font();
    font.setPointSizeF(pointSize);
    const qreal needed = QFontMetricsF(font).horizontalAdvance(text());
    const qreal available = contentsRect().width();
    if (needed > available && needed > 0)
        font.setPointSizeF(pointSize * std::max(minimumScale, available / needed));
    if (font != this->font())
        setFont(font);
}

MacCountdownPreview::MacCountdownPreview(VeltraneMacModel &model, Clock &clock, QWidget *parent)
    : QFrame(parent)
    , m_model(model)
    , m_clock(clock)
{
    setObjectName(names::previewCard);
    setMinimumHeight(190);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *const layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    // Centred by stretches, not by the layout's alignment: an aligned widget gets only its size
    // hint, which would let the clock shrink itself for good.
    layout->addStretch();

    m_name = new ElidedLabel();
    m_name->setObjectName(names::previewName);
    m_name->setAlignment(Qt::AlignCenter);
    look::setTextStyle(*m_name, look::TextStyle::headline);
    layout->addWidget(m_name);

    m_clockText = new FittedClockLabel();
    m_clockText->setObjectName(names::previewClock);
    layout->addWidget(m_clockText);

    m_detail = new ElidedLabel();
    m_detail->setObjectName(names::previewDetail);
    m_detail->setAlignment(Qt::AlignCenter);
    look::setTextStyle(*m_detail, look::TextStyle::caption, true);
    layout->addWidget(m_detail);

    m_controls = new QWidget();
    m_controls->setObjectName(names::builtInControls);
    auto *const controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addStretch();
    m_startPause = new QPushButton();
    m_startPause->setObjectName(names::startPause);
    m_reset = new QPushButton(QStringLiteral("Reset"));
    m_reset->setObjectName(names::reset);
    look::setSymbol(*m_reset, look::Symbol::arrowCounterclockwise);
    controls->addWidget(m_startPause);
    controls->addWidget(m_reset);
    controls->addStretch();
    layout->addWidget(m_controls);
    layout->addStretch();
    // The button's action is stored with its text at each redraw.
    connect(m_startPause, &QPushButton::clicked, this, [this] { perform(m_startPause->property("action").toInt()); });
    connect(m_reset, &QPushButton::clicked, this, [this] { perform(static_cast<int>(SharedTimerAction::reset)); });

    connect(&m_timer, &QTimer::timeout, this, &MacCountdownPreview::redraw);
    connect(&model, &VeltraneMacModel::changed, this, &MacCountdownPreview::redraw);
    connect(&model.store(), &TimerStore::changed, this, &MacCountdownPreview::redraw);
    connect(&model.localTimers(), &MacLocalTimers::timersChanged, this, &MacCountdownPreview::redraw);
    m_timer.start(redrawInterval);
    redraw();
}

std::optional<double> MacCountdownPreview::colorSeconds(const std::optional<WatchTimerSnapshot> &snapshot, Date now)
{
    if (!snapshot || !snapshot->seconds || !snapshot->isFresh(now))
        return std::nullopt;
    return snapshot->estimatedSeconds(now);
}

void MacCountdownPreview::redraw()
{
    const Date now = m_clock.now();
    const std::optional<WatchTimerSnapshot> snapshot = m_model.snapshotForTimer(m_model.selected(), now);
    m_name->setName(snapshot ? snapshot->name : noSnapshotName);
    m_clockText->setClockText(
        snapshot ? StageMessageText::makeText(snapshot, now, StageMessageText::Format::countdown) : noSnapshotClock);
    // The card's palette, not the label's: the label's text colour is the one set here.
    QPalette clockPalette = m_clockText->palette();
    clockPalette.setColor(QPalette::WindowText,
        CountdownColor::color(colorSeconds(snapshot, now), snapshot ? snapshot->metric : QString(), palette()));
    m_clockText->setPalette(clockPalette);
    m_detail->setVisible(snapshot.has_value());
    if (snapshot)
        m_detail->setName(snapshot->source + QStringLiteral(" \u00b7 ") + snapshot->metricLabel());

    const bool builtIn = snapshot && m_model.localTimers().timer(snapshot->id).has_value();
    m_controls->setVisible(builtIn);
    if (!builtIn)
        return;
    const bool running = snapshot->state == QLatin1String("running");
    m_startPause->setText(running                        ? QStringLiteral("Pause")
            : snapshot->state == QLatin1String("paused") ? QStringLiteral("Resume")
                                                         : QStringLiteral("Start"));
    look::setSymbol(*m_startPause, running ? look::Symbol::pauseFill : look::Symbol::playFill);
    m_startPause->setProperty(
        "action", static_cast<int>(running ? SharedTimerAction::pause : SharedTimerAction::start));
}

void MacCountdownPreview::perform(int action)
{
    const Date now = m_clock.now();
    const std::optional<WatchTimerSnapshot> snapshot = m_model.snapshotForTimer(m_model.selected(), now);
    if (snapshot)
        m_model.localTimers().perform(static_cast<SharedTimerAction>(action), snapshot->id, now);
}

void MacCountdownPreview::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The clock's colours come from the palette the card inherits.
    if (event->type() == QEvent::PaletteChange)
        redraw();
}

void MacCountdownPreview::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillPath(card, QColor(20, 21, 22));
    QFrame::paintEvent(event);
}

} // namespace veltrane
