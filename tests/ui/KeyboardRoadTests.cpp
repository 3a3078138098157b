// The main road by keyboard alone, in the launched application's main window: from the first
// start, create a countdown, edit it, add a source, pick a countdown, send it to the Stage
// Message and stop, open and close full screen and the sharing sheet, and remove the countdown.
// Only Tab, the arrows, Space, Return and Escape move and press (text is typed into the fields);
// the keys go where the focus is, and each step reads where the focus landed.
#include "tests/ui/PaneFixture.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/ui/MacCountdownList.h"
#include "VeltraneMac/ui/VeltraneMacHome.h"
#include "stage/ui/FullScreenTimerView.h"
#include "stage/ui/MacTimerDisplay.h"
#include "tests/support/MakeReading.h"
#include "tests/support/RunCoroutine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
namespace names = veltrane::detailPaneNames;

namespace {

class KeyboardRoad : public PaneFixture {
protected:
    void SetUp() override
    {
        // The real full-screen window, whose Escape the road presses.
        makeTimerDisplay = [](Clock &displayClock) { return std::make_unique<MacTimerDisplay>(displayClock); };
    }

    // The launched first-start window, shown and active as the user finds it.
    void start()
    {
        launchApp();
        window().show();
        window().activateWindow();
        ASSERT_TRUE(processEventsUntil([this] { return window().isActiveWindow(); }));
    }

    // What the window manager does when a sheet or another window of the program closes: the
    // main window is active again, with the focus it kept. The offscreen platform leaves no
    // window active.
    void backToTheWindow()
    {
        if (!QApplication::activeWindow())
            window().activateWindow();
        ASSERT_TRUE(processEventsUntil([this] { return window().isActiveWindow(); }));
        drainEvents();
    }

    VeltraneMacHome &home() const { return find<VeltraneMacHome>(u"home"_s); }

    // A ProPresenter source saved through the store, as the source sheet saves it.
    QUuid saveSource(const QString &endpoint, const QString &name)
    {
        TimerStore::SourceForm form;
        form.endpoint = endpoint;
        form.name = name;
        return runCoroutine(model().store().saveSource(form));
    }

    MacTimerDisplay &display() const { return dynamic_cast<MacTimerDisplay &>(model().timerDisplay()); }

    // Where a key goes: the focused control, else the active window.
    static QWidget *keyTarget()
    {
        QWidget *const focused = QApplication::focusWidget();
        return focused ? focused : QApplication::activeWindow();
    }

    static QString focused()
    {
        const QWidget *const widget = QApplication::focusWidget();
        return widget ? widget->objectName() : u"nothing"_s;
    }

    static void press(Qt::Key key)
    {
        QWidget *const target = keyTarget();
        ASSERT_TRUE(target) << "no window takes the keys";
        QTest::keyClick(target, key);
        drainEvents();
    }

    static void type(const QString &text)
    {
        QWidget *const target = keyTarget();
        ASSERT_TRUE(target) << "no window takes the keys";
        QTest::keyClicks(target, text);
        drainEvents();
    }

    // Tab until the control named `name` has the focus; fails when Tab never gets there.
    static void tabTo(const QString &name)
    {
        for (int step = 0; step < 80 && focused() != name; ++step)
            press(Qt::Key_Tab);
        ASSERT_EQ(focused(), name) << "Tab never reaches it";
    }

    // Space opens the focused button's menu, Down goes to the item `text`, Return picks it. The
    // steps in the menu run from the event loop: a menu may run its own while it is open.
    static void pickFromMenu(const QString &text)
    {
        bool opened = false;
        bool picked = false;
        // Gone with this call, and the steps with it when no menu came.
        const QObject scope;
        QTimer::singleShot(0, &scope, [&] {
            auto *const menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            opened = true;
            const auto onItem = [menu, &text] { return menu->activeAction() && menu->activeAction()->text() == text; };
            for (int step = 0; step < 12 && !onItem(); ++step)
                QTest::keyClick(menu, Qt::Key_Down);
            picked = onItem();
            QTest::keyClick(menu, picked ? Qt::Key_Return : Qt::Key_Escape);
        });
        press(Qt::Key_Space);
        ASSERT_TRUE(opened) << "Space opens no menu on " << focused().toStdString();
        ASSERT_TRUE(picked) << "the arrows never reach " << text.toStdString();
        ASSERT_FALSE(QApplication::activePopupWidget());
    }

    QString builtInID(const QString &name) const
    {
        for (const MacLocalTimer &timer : model().localTimers().timers())
            if (timer.name == name)
                return uuidText(MacLocalTimers::sourceID) + u':' + uuidText(timer.id);
        return {};
    }

    // Arrows in the sidebar's list until `id` is the selected countdown: down to the end, then up.
    void selectInList(const QString &id)
    {
        tabTo(u"countdown-list"_s);
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
            for (QString before; model().selected() != id && model().selected() != before;) {
                before = model().selected();
                press(key);
            }
        }
        ASSERT_EQ(model().selected(), id);
    }

    // The steps of the road.

    void createFromTheEmptyState(const QString &name, const QString &minutes, const QString &seconds)
    {
        tabTo(u"empty-create-timer"_s);
        press(Qt::Key_Space);
        ASSERT_TRUE(home().localEditor());
        EXPECT_EQ(focused(), names::editorName) << "the editor opens on its first field";
        type(name);
        press(Qt::Key_Tab);
        ASSERT_EQ(focused(), names::editorMinutes);
        // Tab selects the field's text: typing replaces it.
        type(minutes);
        press(Qt::Key_Tab);
        ASSERT_EQ(focused(), names::editorSeconds);
        type(seconds);
        press(Qt::Key_Return);
        EXPECT_FALSE(home().localEditor());
        backToTheWindow();
    }

    void editTheSelected(const QString &appended)
    {
        tabTo(names::timerOptions);
        pickFromMenu(u"Edit Timer…"_s);
        ASSERT_TRUE(home().localEditor());
        EXPECT_EQ(focused(), names::editorName);
        type(appended);
        press(Qt::Key_Return);
        EXPECT_FALSE(home().localEditor());
        backToTheWindow();
    }

    void addProPresenterSource(const QString &address, const QString &name)
    {
        tabTo(u"timer-source-menu"_s);
        pickFromMenu(u"ProPresenter"_s);
        ASSERT_TRUE(home().sourceSheet());
        EXPECT_EQ(focused(), u"address"_s) << "the sheet opens on its address";
        tabTo(u"address"_s);
        type(address);
        tabTo(u"sourceName"_s);
        type(name);
        press(Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([this] { return !home().sourceSheet(); }));
        backToTheWindow();
    }

    void sendToTheStageMessageAndStop()
    {
        tabTo(names::outputStageMessage);
        press(Qt::Key_Space);
        EXPECT_EQ(model().stageOutputMode(), MacStageOutput::stageMessage);
        tabTo(names::portField);
        type(QString::number(proPresenter.port()));
        tabTo(names::sendToStage);
        press(Qt::Key_Space);
        ASSERT_TRUE(processEventsUntil([this] { return model().output().state() == State::sending; }));
        drainEvents();
        EXPECT_EQ(focused(), names::stopSending);
        press(Qt::Key_Space);
        ASSERT_TRUE(processEventsUntil([this] { return !model().isSending(); }));
        drainEvents();
        EXPECT_EQ(focused(), names::sendToStage);
    }

    void openAndCloseFullScreen(const QString &shownID)
    {
        tabTo(names::fullScreen);
        press(Qt::Key_Space);
        ASSERT_TRUE(display().window());
        ASSERT_TRUE(processEventsUntil([this] { return display().window()->isActiveWindow(); }));
        EXPECT_EQ(display().view()->timerID(), shownID);
        press(Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([this] { return !display().window(); }));
        backToTheWindow();
    }

    void openAndCloseSharing()
    {
        tabTo(u"sharing"_s);
        press(Qt::Key_Space);
        ASSERT_TRUE(home().broadcastSheet());
        EXPECT_TRUE(home().broadcastSheet()->isAncestorOf(QApplication::focusWidget()));
        press(Qt::Key_Escape);
        EXPECT_FALSE(home().broadcastSheet());
        backToTheWindow();
    }

    void removeTheSelected(const QString &title)
    {
        tabTo(names::timerOptions);
        pickFromMenu(u"Remove Timer…"_s);
        QMessageBox *const alert = home().removalAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), title);
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(alert->button(QMessageBox::Cancel)))
            << "Cancel is the safe default";
        tabTo(u"confirm-removal"_s);
        press(Qt::Key_Space);
        EXPECT_FALSE(home().removalAlert());
        backToTheWindow();
    }
};

TEST_F(KeyboardRoad, CreateEditAddSendShowShareAndRemove)
{
    start();

    ASSERT_NO_FATAL_FAILURE(createFromTheEmptyState(u"Break"_s, u"5"_s, u"30"_s));
    ASSERT_EQ(model().localTimers().timers().size(), 1);
    EXPECT_EQ(model().localTimers().timers().first().duration, 330);
    const QString breakID = builtInID(u"Break"_s);
    EXPECT_EQ(model().selected(), breakID);
    EXPECT_EQ(focused(), u"countdown-list"_s) << "on the new countdown, not on what followed the empty state";

    ASSERT_NO_FATAL_FAILURE(editTheSelected(u" Time"_s));
    EXPECT_EQ(model().localTimers().timer(breakID)->name, u"Break Time"_s);
    EXPECT_EQ(focused(), names::timerOptions);

    ASSERT_NO_FATAL_FAILURE(addProPresenterSource(u"192.168.77.6:1025"_s, u"Chapel"_s));
    ASSERT_EQ(model().store().sources().size(), 1);
    const SharedTimerSource chapel = model().store().sources().first();
    EXPECT_EQ(chapel.provider, SharedTimerProvider::proPresenter);
    EXPECT_EQ(chapel.name, u"Chapel"_s);
    EXPECT_EQ(focused(), u"timer-source-menu"_s);
    // The chapel's machine reports its countdown.
    ASSERT_TRUE(connections.latest(chapel.id));
    connections.latest(chapel.id)->deliver({makeReading(chapel.id, u"sermon"_s, 600, clock.now())});
    drainEvents();
    const QString sermon = countdownID(chapel, u"sermon"_s);

    ASSERT_NO_FATAL_FAILURE(selectInList(sermon));
    ASSERT_NO_FATAL_FAILURE(sendToTheStageMessageAndStop());

    ASSERT_NO_FATAL_FAILURE(openAndCloseFullScreen(sermon));
    EXPECT_EQ(focused(), names::fullScreen);

    ASSERT_NO_FATAL_FAILURE(openAndCloseSharing());
    EXPECT_EQ(focused(), u"sharing"_s);

    ASSERT_NO_FATAL_FAILURE(selectInList(breakID));
    ASSERT_NO_FATAL_FAILURE(removeTheSelected(u"Remove Break Time?"_s));
    EXPECT_TRUE(model().localTimers().timers().isEmpty());
    EXPECT_EQ(focused(), u"countdown-list"_s) << "where the next countdown is chosen";
}

// The first start has the keyboard on "Create Timer…". A change that takes the focused control
// away with its countdown hands the keyboard to where the next countdown is chosen: the list, or
// "Create Timer…" once nothing is left. Else the focus
// falls to whatever follows in the Tab chain: the detail column's scroll area, or an output
// segment that the next Space would switch. In the list left without a selection, an arrow
// selects a countdown.
TEST_F(KeyboardRoad, TheFocusGoesToTheListWhenTheFocusedCountdownGoes)
{
    start();
    EXPECT_EQ(focused(), u"empty-create-timer"_s) << "the first start offers its first action, not the empty list";
    {
        SCOPED_TRACE("the first countdown replaces the empty state");
        ASSERT_NO_FATAL_FAILURE(createFromTheEmptyState(u"Break"_s, u"5"_s, u"0"_s));
        EXPECT_EQ(focused(), u"countdown-list"_s);
    }
    const QString breakID = builtInID(u"Break"_s);
    ASSERT_TRUE(model().localTimers().save(std::nullopt, u"Lunch"_s, 600));
    drainEvents();
    const QString lunchID = builtInID(u"Lunch"_s);
    {
        SCOPED_TRACE("the shown countdown is removed, another is left");
        ASSERT_NO_FATAL_FAILURE(selectInList(breakID));
        ASSERT_NO_FATAL_FAILURE(removeTheSelected(u"Remove Break?"_s));
        EXPECT_EQ(model().selected(), QString());
        EXPECT_EQ(focused(), u"countdown-list"_s);
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Down));
        EXPECT_EQ(model().selected(), lunchID) << "the arrow selects the countdown left";
    }
    {
        SCOPED_TRACE("the last countdown is removed");
        ASSERT_NO_FATAL_FAILURE(selectInList(lunchID));
        ASSERT_NO_FATAL_FAILURE(removeTheSelected(u"Remove Lunch?"_s));
        EXPECT_EQ(focused(), u"empty-create-timer"_s);
    }
}

// A source's options button sits in the sidebar's list: Tab from a row reaches the next source's
// options right after the list, also for a source added while the window is open, not after the
// whole detail pane; then the sidebar's buttons.
TEST_F(KeyboardRoad, TabGoesFromTheListToItsSourceOptionsThenTheSidebarsButtons)
{
    start();
    const QUuid chapel = saveSource(u"http://192.168.77.6:1025"_s, u"Chapel"_s);
    connections.latest(chapel)->deliver({makeReading(chapel, u"sermon"_s, 600, clock.now())});
    drainEvents();
    const QUuid annex = saveSource(u"http://192.168.77.7:1025"_s, u"Annex"_s);
    model().selectTimer(countdownID(model().store().sources().first(), u"sermon"_s));
    drainEvents();
    find(u"countdown-list"_s).setFocus(Qt::TabFocusReason);
    drainEvents();
    QStringList walk;
    for (int step = 0; step < 5; ++step) {
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Tab));
        walk.append(focused());
    }
    EXPECT_EQ(walk,
        (QStringList {u"source-options:"_s + uuidText(annex), u"reconnect"_s, u"source-options-menu"_s,
            u"timer-source-menu"_s, u"sharing"_s}));
}

struct BacktabCase {
    const char *name;
    // The mouse went over the first source's header first, which gave it its widget alone.
    bool hovered;
};

class KeyboardRoadBacktab : public KeyboardRoad, public ::testing::WithParamInterface<BacktabCase> { };

// Backtab from the sidebar's buttons walks the list's items' controls from the last one back to
// the list, whichever items got their widgets under the mouse before.
TEST_P(KeyboardRoadBacktab, FromTheSidebarsButtonsWalksTheSourcesControlsBackToTheList)
{
    start();
    const QUuid chapel = saveSource(u"http://192.168.77.6:1025"_s, u"Chapel"_s);
    connections.latest(chapel)->deliver({makeReading(chapel, u"sermon"_s, 600, clock.now())});
    const QUuid annex = saveSource(u"http://192.168.77.7:1025"_s, u"Annex"_s);
    drainEvents();
    MacCountdownList &list = home().countdownList();
    if (GetParam().hovered) {
        const QPoint header = list.visualRect(list.model()->index(0, 0)).center();
        QMouseEvent move(QEvent::MouseMove, header, list.viewport()->mapToGlobal(header), Qt::NoButton, Qt::NoButton,
            Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &move);
        drainEvents();
        ASSERT_TRUE(list.findChild<QWidget *>(u"source-options:"_s + uuidText(chapel)));
    }
    find(u"timer-source-menu"_s).setFocus(Qt::TabFocusReason);
    drainEvents();
    QStringList walk;
    for (int step = 0; step < 5; ++step) {
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Backtab));
        walk.append(focused());
    }
    EXPECT_EQ(walk,
        (QStringList {u"source-options-menu"_s, u"reconnect"_s, u"source-options:"_s + uuidText(annex),
            u"source-options:"_s + uuidText(chapel), u"countdown-list"_s}));
}

constexpr BacktabCase backtabCases[] = {{"NoItemUsed", false}, {"AHeaderUsed", true}};
INSTANTIATE_TEST_SUITE_P(Cases, KeyboardRoadBacktab, ::testing::ValuesIn(backtabCases),
    [](const auto &info) { return std::string(info.param.name); });
} // namespace
