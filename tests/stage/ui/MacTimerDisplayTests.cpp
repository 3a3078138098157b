// The full-screen display's window: made once and reused, full screen asked for once, dropped
// when it closes (its button or Escape) and made anew by the next show.
#include "stage/ui/MacTimerDisplay.h"

#include "stage/ui/FullScreenTimerView.h"
#include "tests/support/MakeReading.h"
#include "tests/support/TimerStoreFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Counts the window state changes a widget goes through.
class StateChanges : public QObject {
public:
    // The filter sees the window's events before the window does, and counting starts only here: a
    // change delivered earlier is missed.
    explicit StateChanges(QWidget &window) { window.installEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowStateChange)
            ++count;
        // False passes the event on, so watching does not alter how the window handles it.
        return false;
    }
};

class MacTimerDisplayTest : public TimerStoreFixture {
protected:
    // GoogleTest builds a new fixture for each test, so no window carries over from one test to
    // the next.
    std::unique_ptr<MacTimerDisplay> display = std::make_unique<MacTimerDisplay>(clock);
    WatchTimerSnapshot walkIn = makeSnapshot(300, clock.now(), u"walk-in"_s);
    WatchTimerSnapshot intermission = named(makeSnapshot(600, clock.now(), u"break"_s), u"Intermission"_s);

    void SetUp() override { makeStore(); }

    void TearDown() override
    {
        // Every show hands the display a reference to the store, so the display goes before the
        // base fixture is torn down.
        display.reset();
        TimerStoreFixture::TearDown();
    }

    static WatchTimerSnapshot named(WatchTimerSnapshot snapshot, const QString &name)
    {
        snapshot.name = name;
        return snapshot;
    }

    void show(const WatchTimerSnapshot &snapshot)
    {
        // The lookup holds its own copy of the snapshot, so it stays valid after this call
        // returns. It ignores the id it is asked for and gives the same timer each time.
        display->show(snapshot, *store, [snapshot](const QString &) { return std::optional(snapshot); });
    }

    // Needs an open window. It searches the whole window, so a view left behind by an earlier show
    // would be found as well.
    QList<FullScreenTimerView *> views() const { return display->window()->findChildren<FullScreenTimerView *>(); }
};

TEST_F(MacTimerDisplayTest, TwoQuickShowsMakeOneWindowAndAskForFullScreenOnce)
{
    EXPECT_FALSE(display->window());
    show(walkIn);
    // A QPointer turns null when its widget is destroyed, so the comparison after the second show
    // fails if the window was replaced, even by one at the same address.
    QPointer<QWidget> window = display->window();
    ASSERT_TRUE(window);
    StateChanges changes(*window);
    // The change is still under way here, so the second show arrives in the middle of it; it ends
    // once the events are drained.
    EXPECT_TRUE(display->changingFullScreen());

    show(intermission);
    EXPECT_EQ(display->window(), window);
    EXPECT_EQ(window->windowTitle(), u"Intermission"_s);
    drainEvents();
    ASSERT_EQ(views().size(), 1);
    EXPECT_EQ(views()[0]->timerID(), intermission.id);
    EXPECT_EQ(display->view(), views()[0]);

    // Asked once, so still full screen (a second request would have toggled it back).
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_FALSE(display->changingFullScreen());
    // The normal geometry is the one kept for leaving full screen, so it can be checked while the
    // window fills the screen.
    EXPECT_EQ(window->normalGeometry().size(), MacTimerDisplay::windowSize);
    EXPECT_EQ(window->minimumSize(), QSize(320, 200));
    // Centred on the screen, as there was no other window (give or take the frame).
    const QPoint offCentre
        = window->normalGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    // The length is the sum of both offsets: 2 across and 2 down gives 4 and passes, 3 and 2 gives
    // 5 and fails.
    EXPECT_LE(offCentre.manhattanLength(), 4);
}

TEST_F(MacTimerDisplayTest, AShowAfterLeavingFullScreenEntersItAgain)
{
    show(walkIn);
    drainEvents();
    QWidget *const window = display->window();
    // Full screen is left on the window itself, without telling the display.
    window->showNormal();
    drainEvents();
    ASSERT_FALSE(window->isFullScreen());

    show(intermission);
    EXPECT_EQ(display->window(), window);
    EXPECT_TRUE(window->isFullScreen());
}

TEST_F(MacTimerDisplayTest, ClosingDropsTheWindowAndTheNextShowBuildsANewOne)
{
    const struct {
        const char *name;
        std::function<void(FullScreenTimerView &)> close;
    } ways[] = {
        {"CloseButton",
            [](FullScreenTimerView &view) { view.findChild<QPushButton *>(u"closeTimerDisplay"_s)->click(); }},
        {"Escape",
            [](FullScreenTimerView &view) {
                // Sent straight to the view, so the key needs no keyboard focus and is handled
                // before sendEvent returns.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&view, &escape);
            }},
        {"WindowClose", [](FullScreenTimerView &view) { view.window()->close(); }},
    };
    // The ways share one display, so each round also starts from what the last one left.
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        show(walkIn);
        drainEvents();
        const QPointer<QWidget> closed = display->window();
        ASSERT_TRUE(closed);
        way.close(*display->view());
        EXPECT_FALSE(display->window());
        EXPECT_FALSE(display->view());
        EXPECT_FALSE(display->changingFullScreen());
        drainEvents();
        // The display forgets the window at once, but the widget itself need only be gone after
        // the events have run.
        EXPECT_FALSE(closed);

        show(intermission);
        ASSERT_TRUE(display->window());
        EXPECT_EQ(display->window()->windowTitle(), u"Intermission"_s);
        EXPECT_EQ(display->window()->normalGeometry().size(), MacTimerDisplay::windowSize);
        EXPECT_TRUE(display->changingFullScreen());
        drainEvents();
        EXPECT_TRUE(display->window()->isFullScreen());
        // Closed again so that the next round's first show has to build its own window.
        display->window()->close();
        drainEvents();
    }
}

} // namespace
