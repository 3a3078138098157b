/*
 * Shows one timer as large text on black, sized to the window. content() and metrics() decide what
 * to show at a given moment and how large it is in a given area; redraw() and applyMetrics() put
 * those results into the labels. Redraws follow the store's change signal and a repeating timer
 * that runs from show to hide, while sizes are applied at construction and on each resize. Both
 * paths meet in fitTime(), because the clock's font size depends on its text as well as on the
 * window.
 */
#include "stage/ui/FullScreenTimerView.h"

#include "model/ClockText.h"
#include "model/TimerStore.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

// The secondary text style on black.
const QColor secondaryColor = QColor::fromRgbF(1, 1, 1, 0.55f);
// The close symbol's size (the title-3 text style).
constexpr int closeSymbolSize = 20;

QLabel *centredLabel(const QString &objectName, QWidget *parent)
{
    auto *const label = new QLabel(parent);
    label->setObjectName(objectName);
    // Names come from outside sources.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // The width follows the window, never the text.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

void setTextColor(QLabel &label, const QColor &color)
{
    // Starts from the label's own palette, so its other roles stay as they are.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

void setPixelSize(QLabel &label, qreal size, QFont font)
{
    // An empty area gives a size of 0, which QFont refuses as a pixel size, hence the floor of 1.
    font.setPixelSize(std::max(1, qRound(size)));
    if (font != label.font())
        label.setFont(font);
}

} // namespace

// Takes the date and scheme as arguments and touches no widget, so equal input gives equal
// content.
FullScreenTimerView::Content FullScreenTimerView::content(
    const std::optional<WatchTimerSnapshot> &snapshot, Date date, CountdownColor::Scheme scheme)
{
    Content content;
    content.current = snapshot && snapshot->seconds && snapshot->isFresh(date);
    // A stale snapshot passes no seconds on: the clock text is formatted without a value and gets
    // no accent, though the name and status are still filled in below.
    const std::optional<double> seconds = content.current ? snapshot->estimatedSeconds(date) : std::nullopt;
    content.time = formatClockText(seconds);
    content.timeAccent = CountdownColor::accent(seconds, snapshot ? snapshot->metric : QString(), scheme);
    if (!snapshot) {
        content.status = unavailableText;
        return content;
    }
    content.name = snapshot->name;
    content.status = snapshot->statusText(date);
    // Set only when there is no status, so the duration note and the status line are never visible
    // together.
    content.configuredDuration = !content.status && snapshot->metric == QLatin1String("duration");
    return content;
}

// Each text size is a share of the area with a ceiling, except the time, which is bounded by
// height and width. For 1920 by 1080 the name is min(81, 46) = 46, the time min(572.4, 441.6) =
// 441.6 and the padding 124.8.
FullScreenTimerView::Metrics FullScreenTimerView::metrics(QSizeF area)
{
    const qreal w = area.width();
    const qreal h = area.height();
    return Metrics {
        .nameSize = std::min(0.075 * h, 46.0),
        .timeSize = std::min(0.53 * h, 0.23 * w),
        .statusSize = std::min(0.06 * h, 36.0),
        .spacing = std::min(0.045 * h, 24.0),
        .horizontalPadding = 0.065 * w,
    };
}

// Returns the largest whole pixel size found whose measured width fits, between the scaled minimum
// and `size`. At the minimum the text may still be wider than `available`. `font` is a copy, so
// measuring leaves the caller's font alone.
int FullScreenTimerView::fittedPixelSize(QFont font, const QString &text, qreal size, qreal available)
{
    const int largest = std::max(1, qRound(size));
    const int smallest = std::clamp(int(std::ceil(minimumTimeScale * size)), 1, largest);
    const auto widthAt = [&font, &text](int pixels) {
        font.setPixelSize(pixels);
        return QFontMetricsF(font).horizontalAdvance(text);
    };
    const qreal full = widthAt(largest);
    if (full <= available || largest == smallest)
        return largest;
    // Hinting rounds each glyph's advance, so the width does not grow in proportion to the size:
    // the proportional size is where the search starts, the measured width decides.
    int pixels = std::clamp(int(largest * available / full), smallest, largest - 1);
    while (pixels > smallest && widthAt(pixels) > available)
        --pixels;
    // Grows only when the starting size already fitted with room to spare; after a step down, the
    // next size up is known to be too wide. It stops short of `largest`, which was measured as too
    // wide above.
    while (pixels + 1 < largest && widthAt(pixels + 1) <= available)
        ++pixels;
    return pixels;
}

FullScreenTimerView::FullScreenTimerView(TimerStore &store, QString timerID, TimerDisplay::Lookup snapshot,
    std::function<void()> close, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_timerID(std::move(timerID))
    , m_snapshot(std::move(snapshot))
    , m_close(std::move(close))
    , m_clock(clock)
{
    setObjectName(QStringLiteral("fullScreenTimerView"));
    // Set before the labels are made; they inherit white text from here, and redraw() reads it
    // back as the time's colour without an accent.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    setPalette(palette);
    // Without this, a view placed inside another widget would let its parent's background show
    // instead of black.
    setAutoFillBackground(true);

    auto *const layout = new QVBoxLayout(this);
    // This stretch and the one after the last label centre the block vertically, whichever labels
    // are hidden.
    layout->addStretch();
    m_name = centredLabel(QStringLiteral("fullScreenName"), this);
    m_name->setWordWrap(true);
    layout->addWidget(m_name);
    m_time = centredLabel(QStringLiteral("fullScreenTime"), this);
    m_time->setAccessibleName(countdownAccessibleName);
    m_time->setWordWrap(false);
    layout->addWidget(m_time);
    m_status = centredLabel(QStringLiteral("fullScreenStatus"), this);
    layout->addWidget(m_status);
    m_durationNote = centredLabel(QStringLiteral("fullScreenDurationNote"), this);
    m_durationNote->setText(configuredDurationText);
    setTextColor(*m_durationNote, secondaryColor);
    layout->addWidget(m_durationNote);
    layout->addStretch();

    // Over the content, placed by resizeEvent.
    m_closeButton = new QPushButton(QStringLiteral("\u2715"), this);
    m_closeButton->setObjectName(QStringLiteral("closeTimerDisplay"));
    m_closeButton->setFlat(true);
    m_closeButton->setFixedSize(closeButtonSize, closeButtonSize);
    m_closeButton->setToolTip(closeText);
    m_closeButton->setAccessibleName(closeText);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    QFont symbolFont = QApplication::font();
    symbolFont.setPixelSize(closeSymbolSize);
    m_closeButton->setFont(symbolFont);
    connect(m_closeButton, &QPushButton::clicked, this, [this] { m_close(); });
    auto *const escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("closeTimerDisplayShortcut"));
    connect(escape, &QShortcut::activated, this, [this] { m_close(); });

    // Only the interval is set here; showEvent() starts the timer.
    m_timer.setInterval(redrawInterval);
    connect(&m_timer, &QTimer::timeout, this, &FullScreenTimerView::redraw);
    connect(&m_store, &TimerStore::changed, this, &FullScreenTimerView::redraw);
    // Needs the layout and every label and button created above.
    applyMetrics();
    redraw();
}

std::optional<WatchTimerSnapshot> FullScreenTimerView::currentSnapshot() const
{
    // The lookup is optional and comes first; when it finds nothing, the store answers.
    if (m_snapshot) {
        if (std::optional<WatchTimerSnapshot> found = m_snapshot(m_timerID))
            return found;
    }
    return m_store.snapshot(m_timerID);
}

void FullScreenTimerView::redraw()
{
    // The view asks for the dark appearance whatever the desktop's.
    const Content shown = content(currentSnapshot(), m_clock.now(), CountdownColor::Scheme::dark);
    m_name->setText(shown.name.value_or(QString()));
    m_name->setVisible(shown.name.has_value());
    // The fit depends on the text and the window, so an unchanged text needs no new measuring; a
    // resize refits through applyMetrics().
    if (m_time->text() != shown.time) {
        m_time->setText(shown.time);
        fitTime();
    }
    setTextColor(*m_time, shown.timeAccent.value_or(palette().color(QPalette::WindowText)));
    m_status->setText(shown.status.value_or(QString()));
    m_status->setVisible(shown.status.has_value());
    setTextColor(*m_status, shown.current ? currentStatusColor : staleStatusColor);
    m_durationNote->setVisible(shown.configuredDuration);
}

void FullScreenTimerView::applyMetrics()
{
    const Metrics sizes = metrics(size());
    // The cast holds because the constructor installs a QVBoxLayout.
    auto *const box = static_cast<QVBoxLayout *>(layout());
    const int padding = qRound(sizes.horizontalPadding);
    box->setContentsMargins(padding, 0, padding, 0);
    box->setSpacing(qRound(sizes.spacing));

    QFont nameFont = QApplication::font();
    nameFont.setWeight(QFont::DemiBold);
    setPixelSize(*m_name, sizes.nameSize, nameFont);
    // At most two lines of the name.
    m_name->setMaximumHeight(2 * QFontMetrics(m_name->font()).lineSpacing());
    setPixelSize(*m_status, sizes.statusSize, QApplication::font());
    setPixelSize(*m_durationNote, sizes.statusSize, QApplication::font());
    fitTime();
    // The button is outside the layout, so it has to be put back in the top right corner at every
    // new width.
    m_closeButton->move(width() - closeButtonMargin - closeButtonSize, closeButtonMargin);
    m_closeButton->raise();
}

void FullScreenTimerView::fitTime()
{
    // Works from the window's size rather than the label's, which may not be updated yet while a
    // resize is being handled.
    const Metrics sizes = metrics(size());
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setWeight(QFont::Medium);
    // The label's width: the window less the layout's margins, which are whole pixels.
    const int available = width() - 2 * qRound(sizes.horizontalPadding);
    setPixelSize(*m_time, fittedPixelSize(font, m_time->text(), sizes.timeSize, available), font);
}

void FullScreenTimerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Brings the text up to date at once instead of at the first tick.
    redraw();
    m_timer.start();
}

void FullScreenTimerView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden view no longer ticks, but still redraws when the store changes.
    m_timer.stop();
}

void FullScreenTimerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyMetrics();
}

} // namespace veltrane
