// The full-screen view: what it shows of a countdown at one date (current or not, coloured or
// not, with its status), and the view reading the countdown afresh from its look-up or the store.
#include "stage/ui/FullScreenTimerView.h"

#include "tests/support/MakeReading.h"
#include "tests/support/TimerStoreFixture.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Content = FullScreenTimerView::Content;
using Scheme = CountdownColor::Scheme;

// The sync date given to the table's snapshots made with makeSnapshot or with(). Each case then
// reads the countdown at this date plus its age, so no real clock takes part.
const Date synced = Date::fromReferenceSeconds(800'000'000);
// QColor compares 16-bit components, so the expected colours are built from fractions. The nearest
// 8-bit colour would not be equal: 0.28 is stored as 18350, while the byte 71 is stored as 18247.
const QColor darkGreen = QColor::fromRgbF(0.28f, 0.87f, 0.53f);
const QColor darkRed = QColor::fromRgbF(1.0f, 0.42f, 0.42f);
const QColor lightGreen = QColor::fromRgbF(0.03f, 0.44f, 0.18f);

struct ContentCase {
    const char *name;
    // Empty stands for a countdown that no longer exists, which is a different case from a
    // snapshot that is merely out of date.
    std::optional<WatchTimerSnapshot> snapshot;
    // Seconds after the last sync.
    double age;
    Scheme scheme;
    Content expected;
};

// A fresh snapshot with one thing altered. The change runs after makeSnapshot has filled in the
// rest, so a case names only the fields that it is about.
WatchTimerSnapshot with(double seconds, const std::function<void(WatchTimerSnapshot &)> &change)
{
    WatchTimerSnapshot snapshot = makeSnapshot(seconds, synced);
    change(snapshot);
    return snapshot;
}

// The expected content for a snapshot named "Walk-in". The defaults describe a current countdown
// without a status; a stale case has to pass `current` as false itself, because the dash and the
// status text do not imply it.
Content shows(const QString &time, std::optional<QColor> accent, std::optional<QString> status = std::nullopt,
    bool current = true, bool configuredDuration = false)
{
    return Content {u"Walk-in"_s, time, accent, std::move(status), current, configuredDuration};
}

// A running value moves with the age: 300 s at age 10 gives 4:50, -30 s at age 5 gives -0:35, and
// an elapsed 42 s at age 3 gives 0:45. Paused values and durations stay put. A sample dated 2 s
// ahead shows 5:00 and not 5:02, so a negative age adds no time.
TEST(FullScreenTimerViewContent, FollowsTheSnapshotAtTheDate)
{
    // Out-of-date rows lose the time and the accent together and gain a status, so an old number
    // can never pass for a live one. Age 10 is still current and age 16 is not; the zero case
    // switches `estimate` off because it would otherwise have run on to -0:01 after a second.
    const ContentCase cases[] = {
        {"RunningCountsDown", makeSnapshot(300, synced), 10, Scheme::dark, shows(u"4:50"_s, darkGreen)},
        {"LightScheme", makeSnapshot(300, synced), 10, Scheme::light, shows(u"4:50"_s, lightGreen)},
        // A source clock up to 2 s ahead of ours still counts as current; 3 s does not.
        {"TwoSecondsOfSkew", makeSnapshot(300, synced), -2, Scheme::dark, shows(u"5:00"_s, darkGreen)},
        {"ThreeSecondsOfSkew", makeSnapshot(300, synced), -3, Scheme::dark,
            shows(u"\u2014"_s, std::nullopt, u"Out of date"_s, false)},
        {"PastItsFreshness", makeSnapshot(300, synced), 16, Scheme::dark,
            shows(u"\u2014"_s, std::nullopt, u"Out of date"_s, false)},
        {"SourceDisconnected", with(300, [](WatchTimerSnapshot &s) { s.sourceConnected = false; }), 1, Scheme::dark,
            shows(u"\u2014"_s, std::nullopt, u"Out of date"_s, false)},
        {"NoSecondsReported", with(300, [](WatchTimerSnapshot &s) { s.seconds.reset(); }), 1, Scheme::dark,
            shows(u"\u2014"_s, std::nullopt, u"Timing unavailable"_s, false)},
        {"Removed", std::nullopt, 0, Scheme::dark,
            Content {std::nullopt, u"\u2014"_s, std::nullopt, u"Timer unavailable"_s, false, false}},
        {"OverTime", with(-30, [](WatchTimerSnapshot &s) { s.state = u"overtime"_s; }), 5, Scheme::dark,
            shows(u"\u22120:35"_s, darkRed, u"Overtime"_s)},
        {"PausedKeepsItsColour", with(90, [](WatchTimerSnapshot &s) { s.state = u"paused"_s; }), 5, Scheme::dark,
            shows(u"1:30"_s, darkGreen, u"Paused"_s)},
        {"ZeroIsPrimary", with(0, [](WatchTimerSnapshot &s) { s.estimate = false; }), 1, Scheme::dark,
            shows(u"0:00"_s, std::nullopt)},
        {"DurationNeverColoured", with(600, [](WatchTimerSnapshot &s) { s.metric = u"duration"_s; }), 1, Scheme::dark,
            shows(u"10:00"_s, std::nullopt, std::nullopt, true, true)},
        {"DurationWithAStatusHasNoNote",
            with(600,
                [](WatchTimerSnapshot &s) {
                    // With both set, the status is expected and the last flag of the content is
                    // false. The same duration without a status has that flag true.
                    s.metric = u"duration"_s;
                    s.state = u"stopped"_s;
                }),
            1, Scheme::dark, shows(u"10:00"_s, std::nullopt, u"Stopped"_s)},
        {"StaleDurationHasNoNote", with(600, [](WatchTimerSnapshot &s) { s.metric = u"duration"_s; }), 20, Scheme::dark,
            shows(u"\u2014"_s, std::nullopt, u"Out of date"_s, false)},
        {"ElapsedNeverColoured", with(42, [](WatchTimerSnapshot &s) { s.metric = u"elapsed"_s; }), 3, Scheme::dark,
            shows(u"0:45"_s, std::nullopt)},
    };
    for (const ContentCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole content is compared, so a case also fails when a field it does not mention,
        // such as the accent, is set unexpectedly.
        EXPECT_EQ(FullScreenTimerView::content(c.snapshot, synced + Duration(c.age), c.scheme), c.expected);
    }
}

// At 700 by 410 the time is 0.23 of the width, 161, because 0.53 of the height would be 217.3. At
// 3000 by 1000 the height decides: 530 is less than 690. There the name would be 75, the status 60
// and the spacing 45 without their caps of 46, 36 and 24. The padding has no cap here: 0.065 of
// 3000 is 195.
TEST(FullScreenTimerViewContent, SizesFollowTheArea)
{
    // The time by the height in a wide area and by the width in a narrow one; the name, status
    // and spacing stop growing at their caps.
    const struct {
        QSizeF area;
        FullScreenTimerView::Metrics expected;
    } cases[] = {
        {QSizeF(700, 410), {30.75, 161, 24.6, 18.45, 45.5}},
        {QSizeF(3000, 1000), {46, 530, 36, 24, 195}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.area.width());
        const FullScreenTimerView::Metrics sizes = FullScreenTimerView::metrics(c.area);
        // The sizes are products such as 0.075 * 410, which binary fractions do not hold exactly,
        // so the comparisons allow for the last few bits.
        EXPECT_DOUBLE_EQ(sizes.nameSize, c.expected.nameSize);
        EXPECT_DOUBLE_EQ(sizes.timeSize, c.expected.timeSize);
        EXPECT_DOUBLE_EQ(sizes.statusSize, c.expected.statusSize);
        EXPECT_DOUBLE_EQ(sizes.spacing, c.expected.spacing);
        EXPECT_DOUBLE_EQ(sizes.horizontalPadding, c.expected.horizontalPadding);
    }
}

TEST(FullScreenTimerViewContent, TheTimeTakesTheLargestWholePixelSizeThatFits)
{
    // Hinting rounds each glyph's advance, so widths do not grow in proportion to the size and a
    // size scaled from the full one and rounded can end wider than its space; in every font.
    const struct {
        const char *family;
        QFont::Weight weight;
    } fonts[] = {
        {"DejaVu Sans Mono", QFont::Medium},
        {"DejaVu Sans Mono", QFont::Bold},
        {"DejaVu Sans", QFont::Normal},
        {"DejaVu Serif", QFont::Bold},
    };
    const QString texts[] = {u"8760:00:00"_s, u"\u22128760:00:00"_s, u"0:05"_s};
    // Two of the sizes are fractional, so the rounding to whole pixels is covered too: 48.4 has 48
    // as its full size and 217.3 has 217.
    const qreal sizes[] = {48.4, 161, 217.3};
    for (const auto &f : fonts) {
        QFont font(QString::fromLatin1(f.family));
        font.setWeight(f.weight);
        // This changes the pixel size of the shared font and leaves it changed. fittedPixelSize
        // therefore receives a font of whatever size was measured last, and its answer must not
        // depend on that.
        const auto widthAt = [&font](const QString &text, int pixels) {
            font.setPixelSize(pixels);
            return QFontMetricsF(font).horizontalAdvance(text);
        };
        for (const QString &text : texts) {
            for (const qreal size : sizes) {
                const int full = qRound(size);
                // Rounded up, so the smallest size never falls below the minimum share of the full
                // one. For 161 it is 33, the value expected at the end of this test.
                const int smallest = int(std::ceil(size * FullScreenTimerView::minimumTimeScale));
                const int fullWidth = int(std::ceil(widthAt(text, full)));
                // From a third of the full width to just past it, in about forty steps. The
                // smallest size is roughly a fifth of the full one, so it fits even at the start,
                // and the last widths let the full size fit. The step is at least 1, since a step
                // of 0 would never end the loop.
                for (int available = fullWidth / 3; available <= fullWidth + 2;
                     available += std::max(1, fullWidth / 60)) {
                    SCOPED_TRACE(QStringLiteral("%1 %2, \"%3\" at %4 px in %5 px")
                                     .arg(QString::fromLatin1(f.family))
                                     .arg(int(f.weight))
                                     .arg(text)
                                     .arg(size)
                                     .arg(available)
                                     .toStdString());
                    const int pixels = FullScreenTimerView::fittedPixelSize(font, text, size, available);
                    ASSERT_GE(pixels, smallest);
                    ASSERT_LE(pixels, full);
                    EXPECT_LE(widthAt(text, pixels), available);
                    // Checking the next size up is what makes the result the largest and not
                    // merely one that fits. At the full size there is nothing to check, because a
                    // larger one is not allowed.
                    if (pixels < full) {
                        EXPECT_GT(widthAt(text, pixels + 1), available) << "a larger size fits";
                    }
                }
            }
        }
    }

    // A space too small for any size keeps the smallest; a size below one pixel is one pixel.
    QFont mono(u"DejaVu Sans Mono"_s);
    EXPECT_EQ(FullScreenTimerView::fittedPixelSize(mono, u"8760:00:00"_s, 161, 10), 33);
    // Rounding 0.4 gives 0, which is not a usable pixel size, so the lower bound of 1 has to win
    // even though no width is available.
    EXPECT_EQ(FullScreenTimerView::fittedPixelSize(mono, u"8760:00:00"_s, 0.4, 0), 1);
}

// A store with the hall's "walk-in" read at 300 s, and the view of it.
class FullScreenTimerViewTest : public TimerStoreFixture {
protected:
    SharedTimerSource hall = proPresenter();
    // Built from the hall's id, so it has to stay declared after `hall`: members are initialised
    // in the order of their declaration.
    QString walkIn = uuidText(hall.id) + u":walk-in"_s;
    // What the tests' look-up returns. While it is empty the view falls back to the store; a test
    // changes it and calls redraw() to be shown the new value.
    std::optional<WatchTimerSnapshot> answer;
    int closes = 0;
    std::unique_ptr<FullScreenTimerView> view;

    // The hall's countdown, running on from its sample.
    SharedTimerReading walkInAt(double seconds) const
    {
        // Without `extrapolate` the reading would be a fixed sample, and the time could not go on
        // to 4:56 when the clock advances by 4 s.
        SharedTimerReading running = reading(hall, u"walk-in"_s, seconds);
        running.extrapolate = true;
        return running;
    }

    void SetUp() override
    {
        startWith({hall});
        current(hall)->deliver({walkInAt(300)});
        drainEvents();
        // Stops a test early when the delivery did not reach the store; otherwise the failure
        // would show up later as a wrong text in the view.
        ASSERT_TRUE(store->snapshot(walkIn));
    }

    void TearDown() override
    {
        // The view reads the store whenever it redraws, so it has to be gone before the base class
        // takes the store's surroundings down.
        view.reset();
        TimerStoreFixture::TearDown();
    }

    // An empty look-up is allowed and leaves the store as the only source.
    void makeView(TimerDisplay::Lookup lookup)
    {
        view = std::make_unique<FullScreenTimerView>(
            *store, walkIn, std::move(lookup), [this] { ++closes; }, clock);
        // The same area as in the metrics test, so the full time size here is 161 and the side
        // padding 45.5.
        view->resize(700, 410);
        view->show();
        drainEvents();
    }

    // Dereferenced without a check, so the name must belong to an existing label. A hidden label
    // is still found.
    QLabel &label(const QString &name) const { return *view->findChild<QLabel *>(name); }
    QString text(const QString &name) const
    {
        // Visibility is asked relative to the view, so the answer depends on the label and its
        // parents inside the view and not on whether the window itself is on screen.
        return label(name).isVisibleTo(view.get()) ? label(name).text() : u"(hidden)"_s;
    }
    QColor color(const QString &name) const { return label(name).palette().color(QPalette::WindowText); }
};

TEST_F(FullScreenTimerViewTest, ReadsTheStoreAfreshAndShowsARemovedCountdownAsUnavailable)
{
    makeView({});
    EXPECT_EQ(text(u"fullScreenName"_s), u"walk-in"_s);
    EXPECT_EQ(text(u"fullScreenTime"_s), u"5:00"_s);
    EXPECT_EQ(color(u"fullScreenTime"_s), darkGreen);
    EXPECT_EQ(text(u"fullScreenStatus"_s), u"(hidden)"_s);
    EXPECT_EQ(label(u"fullScreenTime"_s).accessibleName(), u"full-screen-countdown"_s);

    // Virtual time does not repaint anything by itself, hence the explicit redraw. 300 s less 4 s
    // is 4:56.
    clock.advance(Duration(4));
    view->redraw();
    EXPECT_EQ(text(u"fullScreenTime"_s), u"4:56"_s);

    // The store's change alone redraws.
    ASSERT_TRUE(store->removeTimer(walkIn));
    // There is no redraw() and no drainEvents() after the removal, so this holds only if the view
    // handles the store's change at once.
    EXPECT_EQ(text(u"fullScreenName"_s), u"(hidden)"_s);
    EXPECT_EQ(text(u"fullScreenTime"_s), u"\u2014"_s);
    EXPECT_EQ(color(u"fullScreenTime"_s), QColor(Qt::white));
    EXPECT_EQ(text(u"fullScreenStatus"_s), u"Timer unavailable"_s);
    EXPECT_EQ(color(u"fullScreenStatus"_s), FullScreenTimerView::staleStatusColor);
}

TEST_F(FullScreenTimerViewTest, DisconnectedShowsADashInOrangeAndReconnectedTheEstimate)
{
    makeView({});
    // The store still knows the countdown after a failed connection, so the status must be "Out of
    // date" and not the "Timer unavailable" of a removed one.
    current(hall)->fail(SharedTimerError(SharedTimerError::connection));
    drainEvents();
    EXPECT_EQ(text(u"fullScreenTime"_s), u"\u2014"_s);
    EXPECT_EQ(text(u"fullScreenStatus"_s), u"Out of date"_s);
    EXPECT_EQ(color(u"fullScreenStatus"_s), FullScreenTimerView::staleStatusColor);

    // Reconnected after the first retry, paused at 200 s.
    clock.advance(Duration(2));
    SharedTimerReading paused = walkInAt(200);
    paused.state = SharedTimerState::paused;
    current(hall)->deliver({paused});
    drainEvents();
    EXPECT_EQ(text(u"fullScreenTime"_s), u"3:20"_s);
    EXPECT_EQ(text(u"fullScreenStatus"_s), u"Paused"_s);
    EXPECT_EQ(color(u"fullScreenStatus"_s), FullScreenTimerView::currentStatusColor);
}

TEST_F(FullScreenTimerViewTest, PrefersTheLookupAndFallsBackToTheStore)
{
    makeView([this](const QString &id) -> std::optional<WatchTimerSnapshot> {
        // The look-up has to be asked for the full id, including the hall's part, and not for the
        // short "walk-in".
        EXPECT_EQ(id, walkIn);
        return answer;
    });
    EXPECT_EQ(text(u"fullScreenTime"_s), u"5:00"_s);

    // The store still holds 300 s, so 1:30 can only come from the look-up. The snapshot is dated
    // now, which leaves its 90 s untouched.
    WatchTimerSnapshot builtIn = makeSnapshot(90, clock.now());
    builtIn.name = u"<b>Break</b>"_s;
    answer = builtIn;
    view->redraw();
    EXPECT_EQ(text(u"fullScreenTime"_s), u"1:30"_s);
    // An outside name is shown as it is written.
    EXPECT_EQ(text(u"fullScreenName"_s), u"<b>Break</b>"_s);
    // text() returns the markup unchanged in either format, so the format has to be checked as
    // well: a QLabel left to detect it would render the name in bold.
    EXPECT_EQ(label(u"fullScreenName"_s).textFormat(), Qt::PlainText);
}

TEST_F(FullScreenTimerViewTest, TheCloseButtonSitsInTheCornerAndCloses)
{
    makeView({});
    auto *const close = view->findChild<QPushButton *>(u"closeTimerDisplay"_s);
    ASSERT_TRUE(close);
    // A square of 44 px, 12 px from the top and right edges: its left edge is at 700 - 12 - 44 =
    // 644.
    EXPECT_EQ(close->geometry(), QRect(700 - 12 - 44, 12, 44, 44));
    EXPECT_EQ(close->toolTip(), u"Close Timer Display"_s);
    EXPECT_EQ(close->accessibleName(), u"Close Timer Display"_s);
    close->click();
    EXPECT_EQ(closes, 1);
}

TEST_F(FullScreenTimerViewTest, TheTimeShrinksToFitOneLine)
{
    // 31,536,000 s is 8760 hours, a text long enough that it cannot keep the full 161 px in this
    // window. The estimate is off so that the text stays exactly this.
    WatchTimerSnapshot longest = makeSnapshot(31'536'000, clock.now());
    longest.estimate = false;
    answer = longest;
    makeView([this](const QString &) { return answer; });
    QLabel &time = label(u"fullScreenTime"_s);
    ASSERT_EQ(time.text(), u"8760:00:00"_s);
    const qreal full = FullScreenTimerView::metrics(QSizeF(700, 410)).timeSize;
    EXPECT_LT(time.font().pixelSize(), full);
    // The padding of 45.5 is rounded to whole pixels on each side, so the bound has one pixel of
    // slack.
    EXPECT_LE(QFontMetrics(time.font()).horizontalAdvance(time.text()), 700 - 2 * 45.5 + 1);
    // Never wider than the label, at any window width.
    for (int width = 520; width <= 1400; width += 9) {
        // Steps of 9 px make the padding round up at some widths and down at others. At 520 each
        // side is 33.8, rounded to 34, which leaves the label 452 px.
        view->resize(width, 410);
        drainEvents();
        SCOPED_TRACE(width);
        ASSERT_EQ(label(u"fullScreenTime"_s).width(), width - 2 * qRound(0.065 * width));
        EXPECT_LE(QFontMetricsF(time.font()).horizontalAdvance(time.text()), time.contentsRect().width());
    }
    view->resize(700, 410);
    drainEvents();

    // Back to a short text: the size has to be fitted again from the full one on each redraw, or
    // the time would stay small after a long countdown.
    answer->seconds = 300;
    view->redraw();
    EXPECT_EQ(time.font().pixelSize(), qRound(full));
}

} // namespace
