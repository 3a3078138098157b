// When the detail pane's preview card draws: its timer aims at the moment the shown clock text can
// next change, a redraw sets only the parts that changed, another countdown's change leaves the
// card alone, and a hidden or minimised card does nothing until it is shown again, when it is
// right at once. Redraw work is read from the paint events of the card's parts and from its timer.
#include "tests/ui/PaneFixture.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/ui/MacCountdownPreview.h"
#include "VeltraneMac/ui/MacDetailPane.h"
#include "stage/StageMessageText.h"
#include "stage/ui/CountdownColor.h"

#include <QPushButton>
#include <QTimer>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
namespace names = veltrane::detailPaneNames;

namespace {

// MARK: When the text can next change

struct UntilCase {
    const char *name;
    // Changes a running countdown of 300 s read at `reference`, current for 120 s.
    std::function<void(WatchTimerSnapshot &)> change;
    // Seconds after `reference`.
    double now;
    std::optional<double> until;
};

const Date reference = Date::fromReferenceSeconds(800'000'000);

const UntilCase untilCases[] = {
    {"OnAWholeSecondTheNext", [](WatchTimerSnapshot &) {}, 0, 1},
    {"WithinASecondItsRest", [](WatchTimerSnapshot &) {}, 0.25, 0.75},
    {"ZeroTurnsRedAtOnce", [](WatchTimerSnapshot &s) { s.seconds = 0.5; }, 0.5, 0},
    {"OverTimeLeavesItsWholeSecond",
        [](WatchTimerSnapshot &s) {
            s.seconds = -0.5;
            s.state = u"overtime"_s;
        },
        0, 0.5},
    {"ElapsedRises",
        [](WatchTimerSnapshot &s) {
            s.metric = u"elapsed"_s;
            s.seconds = 10.25;
        },
        0, 0.75},
    {"HalfSpeedTakesTwice", [](WatchTimerSnapshot &s) { s.rate = 0.5; }, 0.5, 1.5},
    {"FasterThanRealTimeAboutOnceASecond", [](WatchTimerSnapshot &s) { s.rate = 10; }, 0, 1},
    {"DoubleSpeedTheWholeStepAboutASecondAway", [](WatchTimerSnapshot &s) { s.rate = 2; }, 0.1, 0.9},
    {"OutOfDateBeforeItsNextSecond",
        [](WatchTimerSnapshot &s) {
            s.seconds = 300.5;
            s.lastSourceSync = reference - Duration(10);
        },
        109.7, 0.3},
    {"HeldAboveItsLowerBoundOnlyItsFreshness",
        [](WatchTimerSnapshot &s) {
            s.seconds = 0.5;
            s.minimumSeconds = 0.2;
        },
        0, 120},
    {"ReachingItsLowerBoundOfZero",
        [](WatchTimerSnapshot &s) {
            s.seconds = 0.5;
            s.minimumSeconds = 0;
        },
        0, 0.5},
    {"PausedOnlyItsFreshness", [](WatchTimerSnapshot &s) { s.state = u"paused"_s; }, 30, 90},
    {"WithoutSecondsNever", [](WatchTimerSnapshot &s) { s.seconds.reset(); }, 0, std::nullopt},
    {"NoUpcomingCueUntilOutOfDate",
        [](WatchTimerSnapshot &s) {
            s.seconds.reset();
            s.provider = u"resi"_s;
            s.noUpcomingCue = true;
        },
        100, 20},
    {"ASourceClockAheadTurnsCurrent",
        [](WatchTimerSnapshot &s) {
            s.referenceAt = reference + Duration(5);
            s.lastSourceSync = reference + Duration(5);
        },
        0, 3},
    {"OutOfDateNever", [](WatchTimerSnapshot &) {}, 200, std::nullopt},
    {"DisconnectedNever", [](WatchTimerSnapshot &s) { s.sourceConnected = false; }, 0, std::nullopt},
};

TEST(MacCountdownPreviewTiming, UntilTheShownTextCanChange)
{
    EXPECT_EQ(MacCountdownPreview::untilShownChange(std::nullopt, reference), std::nullopt);
    for (const UntilCase &c : untilCases) {
        SCOPED_TRACE(c.name);
        WatchTimerSnapshot snapshot = makeSnapshot(300, reference);
        snapshot.freshness = 120;
        c.change(snapshot);
        const Date now = reference + Duration(c.now);
        const std::optional<Duration> until = MacCountdownPreview::untilShownChange(snapshot, now);
        ASSERT_EQ(until.has_value(), c.until.has_value());
        if (!until)
            continue;
        EXPECT_NEAR(until->count(), *c.until, 1e-6);
        // Just past that moment the text or its colour differs; just before it, neither.
        const auto shown = [&snapshot](Date at) {
            return StageMessageText::makeText(snapshot, at, StageMessageText::Format::countdown) + u' '
                + CountdownColor::color(MacCountdownPreview::colorSeconds(snapshot, at), snapshot.metric, QPalette())
                      .name();
        };
        // Faster than real time, the values in between are never shown.
        if (*c.until > 0.001 && snapshot.rate <= 1) {
            EXPECT_EQ(shown(now + *until - Duration(0.001)), shown(now));
        }
        EXPECT_NE(shown(now + *until + Duration(0.001)), shown(now));
    }
}

// MARK: The card in the window

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

class PreviewRedraw : public PaneFixture {
public:
    // A new reading, carried forward, from the hall's walk-in or from the chapel's prayer.
    void read(bool walkInItself, double seconds = 200)
    {
        const SharedTimerSource &source = walkInItself ? hall : chapel;
        SharedTimerReading reading
            = makeReading(source.id, walkInItself ? u"walk-in"_s : u"prayer"_s, seconds, clock.now());
        reading.extrapolate = true;
        connections.latest(source.id)->deliver({reading});
    }
    void remove(bool hallItself)
    {
        ASSERT_TRUE(runCoroutine(model().store().removeSource(hallItself ? hall.id : chapel.id)));
    }

protected:
    SharedTimerSource chapel
        = makeSource(SharedTimerProvider::proPresenter, QStringLiteral("192.168.77.6"), QStringLiteral("Chapel"));
    // Paint events per part of the card, by object name.
    std::map<QString, std::unique_ptr<PaintCounter>> painted;

    // The hall's walk-in selected and the chapel's prayer read, the window drawn.
    void launchWithTwoSources()
    {
        seedSources({hall, chapel});
        launchApp();
        read(true, 300);
        read(false, 300);
        model().setSelected(walkIn());
        drainEvents();
    }
    // A running built-in countdown of 5 minutes, selected.
    void selectRunningBuiltIn()
    {
        const std::optional<QString> id = model().localTimers().save(std::nullopt, u"Break"_s, 300);
        ASSERT_TRUE(id);
        model().setSelected(*id);
        drainEvents();
        find<QPushButton>(names::startPause).click();
        drainEvents();
    }

    MacCountdownPreview &preview() const { return find<MacDetailPane>(names::pane).preview(); }
    QTimer &timer() const { return find<QTimer>(names::previewRedrawTimer); }

    // Counts paints from now on, once what is pending has been drawn.
    void countPaints()
    {
        drainEvents();
        for (const QString &part :
            {names::previewName, names::previewClock, names::previewDetail, names::startPause, names::reset}) {
            auto counter = std::make_unique<PaintCounter>();
            find(part).installEventFilter(counter.get());
            painted[part] = std::move(counter);
        }
    }
    // The parts painted since countPaints() or the last call, by name.
    QStringList paintedParts()
    {
        drainEvents();
        QStringList parts;
        for (auto &[part, counter] : painted) {
            if (counter->paints > 0)
                parts.append(part);
            counter->paints = 0;
        }
        return parts;
    }
};

// A running countdown's text changes once a second; the timer aims just past that moment, and a
// redraw in between draws nothing.
TEST_F(PreviewRedraw, TimedToTheNextWholeSecondAndDrawnOnlyWhenTheTextChanges)
{
    launchApp();
    selectRunningBuiltIn();
    ASSERT_EQ(text(names::previewClock), u"5:00"_s);
    countPaints();

    clock.advance(Duration(0.25));
    preview().redraw();
    EXPECT_TRUE(timer().isActive());
    EXPECT_NEAR(timer().interval(), 751, 1);
    EXPECT_EQ(paintedParts(), QStringList());
    EXPECT_EQ(text(names::previewClock), u"5:00"_s);

    clock.advance(Duration(0.75));
    preview().redraw();
    EXPECT_EQ(text(names::previewClock), u"4:59"_s);
    EXPECT_EQ(paintedParts(), QStringList {names::previewClock});
    EXPECT_NEAR(timer().interval(), 1001, 1);

    // Paused, only a new state changes it: the button and the text, once.
    find<QPushButton>(names::startPause).click();
    EXPECT_EQ(text(names::previewClock), u"Paused \u00b7 4:59"_s);
    EXPECT_EQ(paintedParts(), (QStringList {names::previewClock, names::startPause}));
    clock.advance(Duration(5));
    preview().redraw();
    EXPECT_EQ(paintedParts(), QStringList());
    EXPECT_LE(timer().interval(), 1001);
}

// Which store changes draw the card: only those of the shown countdown. The timer is stopped
// first and the clock moved on, so a redraw would show both a new text and a running timer.
struct StoreChangeCase {
    const char *name;
    bool builtInShown;
    std::function<void(PreviewRedraw &)> change;
    bool redrawn;
};

void PrintTo(const StoreChangeCase &change, std::ostream *out)
{
    *out << change.name;
}

class PreviewStoreChange : public PreviewRedraw, public ::testing::WithParamInterface<StoreChangeCase> { };

const StoreChangeCase storeChangeCases[] = {
    {"AnotherCountdownsReading", false, [](PreviewRedraw &t) { t.read(false); }, false},
    {"AnotherSourceRemoved", false, [](PreviewRedraw &t) { t.remove(false); }, false},
    {"AReadingWhileABuiltInIsShown", true, [](PreviewRedraw &t) { t.read(true); }, false},
    {"TheShownCountdownsReading", false, [](PreviewRedraw &t) { t.read(true); }, true},
    {"TheShownCountdownsSourceRemoved", false, [](PreviewRedraw &t) { t.remove(true); }, true},
};

TEST_P(PreviewStoreChange, OnlyTheShownCountdownsChangesDrawIt)
{
    launchWithTwoSources();
    if (GetParam().builtInShown)
        selectRunningBuiltIn();
    const QString before = text(names::previewClock);
    countPaints();
    timer().stop();
    clock.advance(Duration(1));
    GetParam().change(*this);
    drainEvents();
    EXPECT_EQ(timer().isActive(), GetParam().redrawn);
    EXPECT_EQ(text(names::previewClock) != before, GetParam().redrawn) << text(names::previewClock).toStdString();
    EXPECT_EQ(paintedParts().isEmpty(), !GetParam().redrawn);
}

INSTANTIATE_TEST_SUITE_P(Changes, PreviewStoreChange, ::testing::ValuesIn(storeChangeCases),
    [](const auto &info) { return std::string(info.param.name); });

// Hidden (the window closed or minimised), the card's timer is stopped and no change draws it;
// shown again it shows the countdown as it is now, at once, and times its next redraw.
struct HidingCase {
    const char *name;
    std::function<void(QWidget &)> hide;
    std::function<void(QWidget &)> show;
};

void PrintTo(const HidingCase &hiding, std::ostream *out)
{
    *out << hiding.name;
}

class PreviewHidden : public PreviewRedraw, public ::testing::WithParamInterface<HidingCase> { };

const HidingCase hidingCases[] = {
    {"Closed", [](QWidget &w) { w.hide(); }, [](QWidget &w) { w.show(); }},
    {"Minimised", [](QWidget &w) { w.setWindowState(Qt::WindowMinimized); },
        [](QWidget &w) { w.setWindowState(Qt::WindowNoState); }},
};

TEST_P(PreviewHidden, DoesNothingAndShownIsRightAtOnce)
{
    launchWithTwoSources();
    ASSERT_EQ(text(names::previewClock), u"5:00"_s);
    ASSERT_TRUE(timer().isActive());

    GetParam().hide(window());
    drainEvents();
    EXPECT_FALSE(timer().isActive());
    clock.advance(Duration(10));
    read(true);
    drainEvents();
    EXPECT_FALSE(timer().isActive());
    EXPECT_EQ(text(names::previewClock), u"5:00"_s);

    clock.advance(Duration(0.5));
    GetParam().show(window());
    EXPECT_EQ(text(names::previewClock), u"3:20"_s);
    EXPECT_TRUE(timer().isActive());
    EXPECT_NEAR(timer().interval(), 501, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, PreviewHidden, ::testing::ValuesIn(hidingCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
