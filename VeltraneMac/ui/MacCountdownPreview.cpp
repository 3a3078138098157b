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

#include <cmath>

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

    m_timer = new QTimer(this);
    m_timer->setObjectName(names::previewRedrawTimer);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &MacCountdownPreview::redraw);
    connect(&model, &VeltraneMacModel::selectedChanged, this, &MacCountdownPreview::redraw);
    connect(&model.store(), &TimerStore::changed, this, &MacCountdownPreview::storeChanged);
    connect(&model.localTimers(), &MacLocalTimers::timersChanged, this, &MacCountdownPreview::redraw);
    // Filled in before it is first shown; showing draws again and starts the timer.
    const Date now = m_clock.now();
    draw(m_model.snapshotForTimer(m_model.selected(), now), now);
}

std::optional<double> MacCountdownPreview::colorSeconds(const std::optional<WatchTimerSnapshot> &snapshot, Date now)
{
    if (!snapshot || !snapshot->seconds || !snapshot->isFresh(now))
        return std::nullopt;
    return snapshot->estimatedSeconds(now);
}

std::optional<Duration> MacCountdownPreview::untilShownChange(
    const std::optional<WatchTimerSnapshot> &snapshot, Date now)
{
    // Without seconds only a Resi countdown without cues changes, when it goes out of date.
    if (!snapshot || !snapshot->sourceConnected || !snapshot->isValid()
        || (!snapshot->seconds && !snapshot->noUpcomingCueText(now)))
        return std::nullopt;
    std::optional<Duration> until;
    const auto consider = [&until](Duration at) {
        if (at >= Duration::zero() && (!until || at < *until))
            until = at;
    };
    // It turns current once its source's clock is no longer ahead of ours, and out of date just
    // after its freshness.
    consider(snapshot->lastSourceSync - Duration(WatchTimerSnapshot::freshnessLeeway) - now);
    consider(snapshot->lastSourceSync + Duration(snapshot->freshness) - now);

    // A value carried forward moves from its reference on; one that is not (paused, stopped, an
    // instant metric, no estimate, held at its lower bound) changes only with its freshness.
    const Date start = std::max(now, snapshot->referenceAt);
    const std::optional<double> value = snapshot->estimatedSeconds(start);
    const std::optional<double> later = snapshot->estimatedSeconds(start + Duration(1));
    const double rate = snapshot->rate;
    if (!snapshot->isFresh(now) || !value || !later || *later == *value || !(rate > 0) || !std::isfinite(*value))
        return until;

    // The text shows the magnitude rounded up, so it changes where the value reaches a whole
    // number on the side of zero and leaves one on the other.
    const bool rising = *later > *value;
    double distance = rising ? std::ceil(*value) - *value : *value - std::floor(*value);
    if (distance == 0 && (rising ? *value < 0 : *value > 0))
        distance = 1;
    // Faster than real time, one text a second: every whole step about a second away.
    if (rate > 1)
        distance += std::max(0.0, std::ceil(rate - 0.5 - distance));
    const double target = rising ? *value + distance : *value - distance;
    if (!rising && snapshot->minimumSeconds && target < *snapshot->minimumSeconds)
        return until;
    const Date reached = start + Duration(distance / rate);
    // The estimate stops at its freshness past its reference.
    if (reached <= snapshot->referenceAt + Duration(snapshot->freshness))
        consider(reached - now);
    return until;
}

bool MacCountdownPreview::onScreen() const
{
    // A minimised window's widgets keep isVisible() but have been sent a hide event.
    return isVisible() && !window()->isMinimized();
}

void MacCountdownPreview::redraw()
{
    if (!onScreen()) {
        m_timer->stop();
        return;
    }
    const Date now = m_clock.now();
    const std::optional<WatchTimerSnapshot> snapshot = m_model.snapshotForTimer(m_model.selected(), now);
    draw(snapshot, now);
    // Just past the moment, so the new text is there when the timer fires.
    const Duration wait
        = std::min(untilShownChange(snapshot, now).value_or(longestRedrawInterval), longestRedrawInterval);
    m_timer->start(int(std::ceil(wait.count() * 1000)) + 1);
}

void MacCountdownPreview::storeChanged()
{
    const QString id = m_model.selected();
    // A built-in countdown is not the store's, and another countdown's change leaves the shown
    // one as it is.
    if (!onScreen()
        || (id == m_shownID
            && (m_model.localTimers().timer(id).has_value() || m_model.store().snapshot(id) == m_shownSnapshot)))
        return;
    redraw();
}

void MacCountdownPreview::draw(const std::optional<WatchTimerSnapshot> &snapshot, Date now)
{
    m_shownID = m_model.selected();
    m_shownSnapshot = snapshot;
    const QString name = snapshot ? snapshot->name : noSnapshotName;
    if (m_name->text() != name)
        m_name->setName(name);
    m_clockText->setClockText(
        snapshot ? StageMessageText::makeText(snapshot, now, StageMessageText::Format::countdown) : noSnapshotClock);
    // The card's palette, not the label's: the label's text colour is the one set here.
    const QColor color
        = CountdownColor::color(colorSeconds(snapshot, now), snapshot ? snapshot->metric : QString(), palette());
    if (m_clockText->palette().color(QPalette::WindowText) != color) {
        QPalette clockPalette = m_clockText->palette();
        clockPalette.setColor(QPalette::WindowText, color);
        m_clockText->setPalette(clockPalette);
    }
    m_detail->setVisible(snapshot.has_value());
    if (snapshot) {
        const QString detail = snapshot->source + QStringLiteral(" \u00b7 ") + snapshot->metricLabel();
        if (m_detail->text() != detail)
            m_detail->setName(detail);
    }

    const bool builtIn = snapshot && m_model.localTimers().timer(snapshot->id).has_value();
    m_controls->setVisible(builtIn);
    if (!builtIn)
        return;
    const bool running = snapshot->state == QLatin1String("running");
    m_startPause->setText(running                        ? QStringLiteral("Pause")
            : snapshot->state == QLatin1String("paused") ? QStringLiteral("Resume")
                                                         : QStringLiteral("Start"));
    const look::Symbol symbol = running ? look::Symbol::pauseFill : look::Symbol::playFill;
    if (m_startPause->property("symbol").toString() != look::symbolName(symbol))
        look::setSymbol(*m_startPause, symbol);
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

void MacCountdownPreview::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    redraw();
}

void MacCountdownPreview::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    m_timer->stop();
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
