// The detail pane in the main window: the preview of the selected countdown (text, colour, the
// built-in controls), the options menu and what it asks of the window, Full Screen, the orange
// lines and the caption.
#include "tests/ui/PaneFixture.h"
#include "tests/ui/ShowsWhole.h"

#include "BuildSettings.h"

#include "VeltraneMac/ui/MacCountdownPreview.h"
#include "VeltraneMac/ui/MacDetailPane.h"
#include "platform/UUIDText.h"
#include "stage/TimerDisplay.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
namespace names = veltrane::detailPaneNames;

namespace {

// The main window's dark palette.
const QColor primary(235, 235, 235);
const QColor green = QColor::fromRgbF(0.28f, 0.87f, 0.53f);
const QColor red = QColor::fromRgbF(1.0f, 0.42f, 0.42f);

class DetailPane : public PaneFixture {
protected:
    MacDetailPane &pane() const { return find<MacDetailPane>(names::pane); }
    // The colour is read from the label's palette, in the role QLabel draws its text with.
    QColor clockColor() const { return find<QLabel>(names::previewClock).palette().color(QPalette::WindowText); }

    // The options menu as it opens, in AppFixture::describe's lines.
    QStringList openOptions() const
    {
        QMenu &menu = *find<QToolButton>(names::timerOptions).menu();
        // Emitting the signal runs what is connected to it without putting a popup on the screen,
        // so the items are read as they stand for the present selection and state.
        Q_EMIT menu.aboutToShow();
        return describe(menu);
    }
    // Gives null when the menu has no action of that name, and callers trigger the result at once,
    // so ask only for items the current selection offers. Fetch it again after the selection
    // changes, because the menu is brought up to date in here.
    QAction *option(const QString &objectName) const
    {
        QMenu &menu = *find<QToolButton>(names::timerOptions).menu();
        Q_EMIT menu.aboutToShow();
        return menu.findChild<QAction *>(objectName);
    }

    // A built-in countdown of 5 minutes, selected.
    QString selectBuiltIn()
    {
        // No id is passed, so the store makes a new timer and returns its id. The check below is
        // an EXPECT because ASSERT can only be used in functions that return void.
        const std::optional<QString> id = model().localTimers().save(std::nullopt, u"Break"_s, 300);
        EXPECT_TRUE(id);
        model().setSelected(*id);
        // Lets the pane take in the new selection before the caller looks at it.
        drainEvents();
        return *id;
    }
};

TEST_F(DetailPane, WithoutASelectionShowsNoCountdown)
{
    launchApp();
    // A countdown exists, so the window shows the pane rather than its empty state; none is selected.
    ASSERT_TRUE(model().localTimers().save(std::nullopt, u"Break"_s, 300));
    drainEvents();
    // Saving a timer does not select it. The expectations below rest on this, so it is asserted
    // first.
    ASSERT_EQ(model().selected(), QString());
    EXPECT_EQ(text(names::previewName), u"Choose a countdown"_s);
    EXPECT_EQ(text(names::previewClock), u"\u2014"_s);
    EXPECT_EQ(clockColor(), primary);
    EXPECT_FALSE(shown(names::previewDetail));
    EXPECT_FALSE(shown(names::builtInControls));
    EXPECT_FALSE(shown(names::timerOptions));
    // Full Screen stays in view and is only disabled, unlike the options button and the built-in
    // controls, which are hidden.
    EXPECT_TRUE(shown(names::fullScreen));
    EXPECT_FALSE(find(names::fullScreen).isEnabled());

    // A selected id that does not resolve is the same.
    model().setSelected(u"0E2B5C0A-4C4B-4E43-9A3E-2B0C6C1F0001:gone"_s);
    drainEvents();
    EXPECT_EQ(text(names::previewName), u"Choose a countdown"_s);
    EXPECT_FALSE(find(names::fullScreen).isEnabled());
}

// Declared ahead because the two types need each other: the case holds a function that takes the
// fixture by reference, and the fixture derives from an interface over the case.
class DetailPanePreview;

// One state of the selected countdown. `setUp` runs after the launch, so the hall's connection
// already exists, and `clock` is only the end of the expected text, since it is compared with
// endsWith.
struct PreviewCase {
    const char *name;
    std::function<void(DetailPanePreview &)> setUp;
    QString clock;
    QColor color;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. A
// failure then shows the case's name instead of its bytes.
void PrintTo(const PreviewCase &state, std::ostream *out)
{
    *out << state.name;
}

// The helpers are public because the lambdas in the case table are not members of the fixture and
// could not call protected ones.
class DetailPanePreview : public DetailPane, public ::testing::WithParamInterface<PreviewCase> {
public:
    void deliverWalkIn(std::optional<double> seconds)
    {
        // The 0 is only a placeholder: the next line overwrites the seconds, which is how a
        // reading with no time at all can be delivered.
        SharedTimerReading reading = makeReading(hall.id, u"walk-in"_s, 0, clock.now());
        reading.seconds = seconds;
        connections.latest(hall.id)->deliver({reading});
        drainEvents();
    }
    // Fails the connection without removing the countdown: the test still gets a snapshot for it
    // and expects the name and detail lines to stay.
    void disconnect()
    {
        connections.latest(hall.id)->fail(SharedTimerError(SharedTimerError::connection));
        drainEvents();
    }
    // Moves the clock and nothing else. No event follows, so the card has to be redrawn before its
    // text is read.
    void age(double seconds) { clock.advance(Duration(seconds)); }
};

// The first case changes nothing and shows what the launch delivered, 300 seconds. Ageing that
// reading by 600 seconds must give "Disconnected", not a red 5:00 over time. Zero belongs to
// neither side and takes the plain colour. The minus is U+2212, not a hyphen.
const PreviewCase previewCases[] = {
    {"TimeLeftIsGreen", [](DetailPanePreview &) {}, u"5:00"_s, green},
    {"OverTimeIsRed", [](DetailPanePreview &t) { t.deliverWalkIn(-30); }, u"\u22120:30"_s, red},
    {"ExactlyZeroIsPrimary", [](DetailPanePreview &t) { t.deliverWalkIn(0); }, u"0:00"_s, primary},
    {"DisconnectedIsPrimary", [](DetailPanePreview &t) { t.disconnect(); }, u"Disconnected"_s, primary},
    {"OlderThanItsFreshnessIsPrimary", [](DetailPanePreview &t) { t.age(600); }, u"Disconnected"_s, primary},
    {"WithoutSecondsIsTimingUnavailable", [](DetailPanePreview &t) { t.deliverWalkIn(std::nullopt); },
        u"Timing unavailable"_s, primary},
};

// The text is checked twice: in full against the stage message formatter, for the same snapshot
// and moment, and by its ending against the literal in the case, so a change in the formatter
// itself also shows.
TEST_P(DetailPanePreview, ShowsTheStageMessageTextInItsColour)
{
    launchWithHall();
    GetParam().setUp(*this);
    // Draws at once instead of waiting for the card's timer, which matters for the case that only
    // moves the clock.
    pane().preview().redraw();
    const std::optional<WatchTimerSnapshot> snapshot = model().snapshotForTimer(walkIn(), clock.now());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(text(names::previewClock),
        StageMessageText::makeText(snapshot, clock.now(), StageMessageText::Format::countdown));
    EXPECT_TRUE(text(names::previewClock).endsWith(GetParam().clock)) << text(names::previewClock).toStdString();
    EXPECT_EQ(clockColor(), GetParam().color);
    EXPECT_EQ(text(names::previewName), u"walk-in"_s);
    EXPECT_EQ(text(names::previewDetail), u"Main Hall \u00b7 "_s + snapshot->metricLabel());
    // A source countdown has no built-in controls.
    EXPECT_FALSE(shown(names::builtInControls));
}

// The case name becomes the end of the test's name, so each must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(States, DetailPanePreview, ::testing::ValuesIn(previewCases),
    [](const auto &info) { return std::string(info.param.name); });

// Starts a 5:00 countdown and moves the clock by 2 seconds. The card's timer can fire only while
// events are processed, so the text is still the old one right after the advance and becomes 4:58
// during the wait.
TEST_F(DetailPane, TheCardRedrawsOnItsOwnTimer)
{
    launchApp();
    selectBuiltIn();
    find<QPushButton>(names::startPause).click();
    const QString before = text(names::previewClock);
    clock.advance(Duration(2));
    EXPECT_EQ(text(names::previewClock), before);
    ASSERT_TRUE(processEventsUntil([&] { return text(names::previewClock) != before; }));
    EXPECT_TRUE(text(names::previewClock).endsWith(u"4:58"_s)) << text(names::previewClock).toStdString();
}

// Traces one countdown: 300 seconds less 10 running gives 4:50, the 30 seconds while paused do not
// count, and 5 more after resuming give 4:45. The buttons are read straight after each click with
// no events drained, so they must change within the click.
TEST_F(DetailPane, BuiltInControlsFollowTheStateAndActNow)
{
    launchApp();
    const QString id = selectBuiltIn();
    auto &startPause = find<QPushButton>(names::startPause);
    const auto buttons = [&] {
        return startPause.text() + u' ' + startPause.property("symbol").toString() + u" / "_s
            + find<QPushButton>(names::reset).text();
    };
    // Takes the first snapshot, which is enough because this test saves a single built-in timer.
    const auto state = [&] { return model().localTimers().snapshots(clock.now()).first().state; };
    ASSERT_TRUE(shown(names::builtInControls));
    EXPECT_EQ(buttons(), u"Start play.fill / Reset"_s);

    startPause.click();
    EXPECT_EQ(state(), u"running"_s);
    EXPECT_EQ(buttons(), u"Pause pause.fill / Reset"_s);
    clock.advance(Duration(10));
    pane().preview().redraw();
    EXPECT_TRUE(text(names::previewClock).endsWith(u"4:50"_s)) << text(names::previewClock).toStdString();

    startPause.click();
    EXPECT_EQ(state(), u"paused"_s);
    EXPECT_EQ(buttons(), u"Resume play.fill / Reset"_s);
    clock.advance(Duration(30));
    startPause.click();
    EXPECT_EQ(state(), u"running"_s);
    clock.advance(Duration(5));
    pane().preview().redraw();
    EXPECT_TRUE(text(names::previewClock).endsWith(u"4:45"_s)) << text(names::previewClock).toStdString();

    find<QPushButton>(names::reset).click();
    EXPECT_NE(state(), u"running"_s);
    // "Start" rather than "Resume" shows that a reset does not leave the countdown paused, and the
    // selection below must survive it.
    EXPECT_EQ(buttons(), u"Start play.fill / Reset"_s);
    EXPECT_TRUE(text(names::previewClock).endsWith(u"5:00"_s)) << text(names::previewClock).toStdString();
    EXPECT_EQ(model().selected(), id);
}

class DetailPaneMenu;

// `items` is compared with the whole menu, in order, so an added, missing or moved item fails the
// case.
struct MenuCase {
    const char *name;
    std::function<void(DetailPaneMenu &)> setUp;
    QStringList items;
};

void PrintTo(const MenuCase &state, std::ostream *out)
{
    *out << state.name;
}

// The using lines make fixture helpers callable from the case lambdas, which are not members.
// `builtIn` does the same for `selectBuiltIn` and drops the id it returns.
class DetailPaneMenu : public DetailPane, public ::testing::WithParamInterface<MenuCase> {
public:
    using PaneFixture::sendStageMessage;
    using PaneFixture::startChecking;
    void builtIn() { selectBuiltIn(); }
};

// These strings are copied into the table below while the file's globals are initialised, which
// goes from top to bottom, so they must stay above it.
const QString edit = u"Edit Timer\u2026"_s;
const QString remove = u"Remove Timer\u2026"_s;

// Sending or checking turns off Edit and Remove but leaves Source Options on. A built-in timer has
// no source, so both the submenu and its separator are absent.
const MenuCase menuCases[] = {
    {"IdleSourceCountdown", [](DetailPaneMenu &) {}, {edit, remove, u"---"_s, u"Source Options >"_s}},
    {"SendingTheSelected", [](DetailPaneMenu &t) { t.sendStageMessage(); },
        {edit + u" (off)"_s, remove + u" (off)"_s, u"---"_s, u"Source Options >"_s}},
    {"Checking", [](DetailPaneMenu &t) { t.startChecking(); },
        {edit + u" (off)"_s, remove + u" (off)"_s, u"---"_s, u"Source Options >"_s}},
    {"BuiltInHasNoSourceOptions", [](DetailPaneMenu &t) { t.builtIn(); }, {edit, remove}},
    {"BuiltInWhileChecking",
        [](DetailPaneMenu &t) {
            // The check starts before the built-in timer is selected, so the items must be off
            // even though the selection has moved since.
            t.startChecking();
            t.builtIn();
        },
        {edit + u" (off)"_s, remove + u" (off)"_s}},
};

TEST_P(DetailPaneMenu, OffersItsItems)
{
    launchWithHall();
    GetParam().setUp(*this);
    drainEvents();
    EXPECT_TRUE(shown(names::timerOptions));
    EXPECT_EQ(find<QToolButton>(names::timerOptions).toolTip(), u"Timer Options"_s);
    EXPECT_EQ(openOptions(), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(States, DetailPaneMenu, ::testing::ValuesIn(menuCases),
    [](const auto &info) { return std::string(info.param.name); });

// The pane carries out none of these commands itself, it emits a signal. Edit has two: a source
// countdown sends its snapshot, a built-in one sends its timer. The list at the end also fixes
// their order.
TEST_F(DetailPane, MenuItemsAskTheWindow)
{
    launchWithHall();
    QList<QUuid> sourceMenus;
    pane().setSourceOptions([&sourceMenus](QMenu &menu, const SharedTimerSource &source) {
        sourceMenus.append(source.id);
        menu.addAction(u"Edit Source\u2026"_s);
    });
    QStringList requests;
    QObject::connect(&pane(), &MacDetailPane::editCountdownRequested, &pane(),
        [&requests](const WatchTimerSnapshot &snapshot) { requests.append(u"rename "_s + snapshot.id); });
    QObject::connect(&pane(), &MacDetailPane::editLocalTimerRequested, &pane(),
        [&requests](const MacLocalTimer &timer) { requests.append(u"edit "_s + timer.name); });
    QObject::connect(&pane(), &MacDetailPane::removalRequested, &pane(),
        [&requests](const WatchTimerSnapshot &snapshot) { requests.append(u"remove "_s + snapshot.id); });

    option(names::editTimer)->trigger();
    option(names::removeTimer)->trigger();
    auto *const sourceMenu = find<QToolButton>(names::timerOptions).menu()->findChild<QMenu *>(names::sourceOptions);
    ASSERT_TRUE(sourceMenu);
    // The options have been opened twice by now, once for each item triggered, yet one entry is
    // expected, so entries from an earlier opening must not pile up.
    EXPECT_EQ(describe(*sourceMenu), QStringList {u"Edit Source…"_s});
    ASSERT_FALSE(sourceMenus.isEmpty());
    // The callback may run more than once, so the last source is checked and not the number of
    // calls.
    EXPECT_EQ(sourceMenus.last(), hall.id);
    selectBuiltIn();
    option(names::editTimer)->trigger();
    EXPECT_EQ(requests, (QStringList {u"rename "_s + walkIn(), u"remove "_s + walkIn(), u"edit Break"_s}));
}

TEST_F(DetailPane, FullScreenShowsTheSelectedAndItsLookupDoesNotKeepTheModel)
{
    launchApp();
    EXPECT_FALSE(find(names::fullScreen).isEnabled());
    const QString id = selectBuiltIn();
    ASSERT_TRUE(find(names::fullScreen).isEnabled());
    find<QPushButton>(names::fullScreen).click();
    auto &display = static_cast<TimerDisplayStandIn &>(model().timerDisplay());
    ASSERT_EQ(display.shown.size(), 1);
    EXPECT_EQ(display.shown[0].id, id);
    // A copy, so that it can still be called once the app is gone.
    const TimerDisplay::Lookup lookup = display.lastLookup;
    clock.advance(Duration(3));
    ASSERT_TRUE(lookup(id));
    EXPECT_EQ(lookup(id)->id, id);
    EXPECT_FALSE(lookup(u"unknown"_s));

    // Destroys the app while the lookup is still held. The same id was found a moment ago, so the
    // empty answer below comes from the model being gone: the lookup must neither own the model
    // nor reach into it afterwards.
    app.reset();
    delegate.reset();
    EXPECT_FALSE(lookup(id));
}

TEST_F(DetailPane, OrangeLinesAndTheCaption)
{
    VeltraneMacModel &m = launchWithHall();
    const auto *layout = qobject_cast<QBoxLayout *>(pane().layout());
    // The index in the pane's own layout, where a lower one comes first: the three error lines in
    // this order, then the card.
    const auto at = [&](const QString &name) { return layout->indexOf(&find(name)); };
    EXPECT_LT(at(names::stageSwitchError), at(names::continuityError));
    EXPECT_LT(at(names::continuityError), at(names::managementError));
    EXPECT_LT(at(names::managementError), at(names::previewCard));
    for (const QString &line : {names::stageSwitchError, names::continuityError, names::managementError})
        EXPECT_FALSE(shown(line)) << line.toStdString();

    sendStageMessage();
    // While sending, a switch to a countdown that has never delivered a reading is refused, and
    // the reason appears in the first orange line.
    m.selectTimer(countdownID(hall, u"never-read"_s));
    drainEvents();
    ASSERT_TRUE(shown(names::stageSwitchError));
    EXPECT_EQ(text(names::stageSwitchError), VeltraneMacModel::noCurrentReadingText);
    pane().setManagementError(u"Could not remove the timer."_s);
    EXPECT_TRUE(shown(names::managementError));
    EXPECT_EQ(text(names::managementError), u"Could not remove the timer."_s);
    // An empty value hides the line again.
    pane().setManagementError(std::nullopt);
    EXPECT_FALSE(shown(names::managementError));
    runCoroutine(m.stopSending());

    EXPECT_EQ(text(names::caption),
        u"If an operator changes Stage Message, sending stops. Veltrane keeps this computer awake while sending."_s);
    // Stage Message can be changed by an operator, the HTML output cannot in that way, so the
    // caption loses its first sentence as soon as the output is chosen.
    find<QPushButton>(names::outputHTML).click();
    EXPECT_EQ(text(names::caption), u"Veltrane keeps this computer awake while sending."_s);
}

} // namespace

namespace {

// Full size is 64 points and the floor is 64 * 0.3 = 19.2. The long text must land between the
// two, and the short one afterwards must be back at exactly 64, so the fit has to start from the
// full size and not from the last one used.
TEST_F(DetailPane, TheClockShrinksToFitDownToThreeTenthsAndGrowsBack)
{
    launchWithHall();
    // Wide enough for a short clock text to have its full size, which the first expectation needs.
    window().resize(1040, 700);
    drainEvents();
    const auto pointSize = [this] { return find<QLabel>(names::previewClock).font().pointSizeF(); };
    EXPECT_EQ(pointSize(), 64);

    SharedTimerReading reading = makeReading(hall.id, u"walk-in"_s, 0, clock.now());
    reading.seconds = std::nullopt;
    connections.latest(hall.id)->deliver({reading});
    drainEvents();
    ASSERT_EQ(text(names::previewClock), u"Timing unavailable"_s);
    EXPECT_LT(pointSize(), 64);
    EXPECT_GE(pointSize(), 64 * 0.3);

    deliver(hall, u"walk-in"_s);
    drainEvents();
    EXPECT_EQ(pointSize(), 64);
}

// Names of any legal length, at the window's smallest size: the column keeps its width (the
// header, the clock and the pickers stay inside it, with nothing to scroll sideways); the name
// lines elide and keep the full text in the tooltip and the accessible name.
TEST_F(DetailPane, LongNamesNeverWidenTheColumn)
{
    // Two kinds of long name: one with no place to break, and one with spaces where a label could
    // wrap. The second is 260 characters cut to 256, so it ends in "Rehear" and has no trailing
    // space.
    const QString unbroken(256, u'W');
    const QString words = QString(u"Rehearsal "_s).repeated(26).left(256);
    const SharedTimerSource longSource
        = makeSource(SharedTimerProvider::proPresenter, u"192.168.77.6"_s, QString(256, u'S'));
    SharedTimerSource resi = makeSource(SharedTimerProvider::resi, QString::fromUtf8(build::resiCentralAPIBase), words);
    resi.resiStudio = ResiStudioSelection {uuidText(QUuid::createUuid()), uuidText(QUuid::createUuid())};
    seedSources({hall, longSource, resi});
    // Stored before the launch so that the app starts with slide cues followed. The Resi source
    // chosen after it fills that picker with a long name as well.
    defaults.setBoolean(VeltraneMacModel::Keys::followSlideCues, true);
    launchApp();
    model().setResiCueSource(uuidText(resi.id));
    window().resize(window().minimumSize());
    drainEvents();
    QWidget &viewport = *find<QScrollArea>(u"detail-scroll"_s).viewport();
    // Compares the control's last pixel column with the viewport. In a viewport 210 wide, a
    // control at 10 that is 200 wide ends at 209 and passes; one pixel more fails.
    const auto insideColumn = [&](const QString &objectName) {
        const QWidget &control = find(objectName);
        return control.mapTo(&viewport, QPoint(control.width() - 1, 0)).x() < viewport.width();
    };

    const auto check = [&](const QString &name) {
        SCOPED_TRACE(name.left(20).toStdString());
        drainEvents();
        // Layouts still posted run before the window's next frame: under load a chain of them
        // outlasted the drain's rounds, leaving a picker at the width it asks for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const auto &line = find<QLabel>(names::previewName);
        EXPECT_EQ(line.text(), name);
        EXPECT_EQ(line.toolTip(), name);
        EXPECT_EQ(line.accessibleName(), name);
        // A pane no wider than the viewport leaves nothing to scroll sideways.
        EXPECT_LE(pane().width(), viewport.width());
        for (const QString &control : {names::fullScreen, names::timerOptions, names::previewClock,
                 names::previewDetail, names::resiCueSource, names::stageMessageFormat})
            EXPECT_TRUE(insideColumn(control)) << control.toStdString();
    };
    for (const QString &name : {unbroken, words}) {
        const std::optional<QString> id = model().localTimers().save(std::nullopt, name, 300);
        ASSERT_TRUE(id);
        model().setSelected(*id);
        check(name);
    }
    // The same check for a source countdown. Its title, not its id "long", is the name expected,
    // and its source's name of 256 letters fills the detail line too.
    SharedTimerReading reading = makeReading(longSource.id, u"long"_s, 300, clock.now());
    reading.title = unbroken;
    ASSERT_TRUE(connections.latest(longSource.id));
    connections.latest(longSource.id)->deliver({reading});
    model().setSelected(countdownID(longSource, u"long"_s));
    check(unbroken);
    const auto &detail = find<QLabel>(names::previewDetail);
    EXPECT_EQ(detail.toolTip(), detail.text());
    EXPECT_TRUE(detail.text().startsWith(longSource.name));
}

// The detail pane scrolls in its column: a control that the keyboard reaches from outside the pane,
// the first Tab into it with the pane at its end or Backtab into it with the pane at its top,
// shows whole.
TEST_F(DetailPane, AControlReachedFromOutsideThePaneShowsWhole)
{
    // The overlay's designer makes the pane taller than the window.
    launchWithHall(MacStageOutput::html);
    window().resize(900, 580);
    window().show();
    window().activateWindow();
    // Key presses go to the application's focus widget, which is null until the window is active.
    ASSERT_TRUE(processEventsUntil([this] { return window().isActiveWindow(); }));
    drainEvents();
    auto &scroll = find<QScrollArea>(u"detail-scroll"_s);
    QScrollBar &scrollBar = *scroll.verticalScrollBar();
    ASSERT_GT(scrollBar.maximum(), 0) << "a pane that scrolls";
    const auto press = [](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        drainEvents();
    };

    // Tab into the pane, and past its last control, as the keyboard goes.
    scrollBar.setValue(scrollBar.maximum());
    scroll.setFocus(Qt::MouseFocusReason);
    drainEvents();
    press(Qt::Key_Tab);
    QWidget *const first = QApplication::focusWidget();
    ASSERT_TRUE(first && pane().isAncestorOf(first));
    EXPECT_TRUE(showsWhole(*first)) << first->objectName().toStdString();
    QWidget *last = first;
    // Walks forward until focus leaves the pane, with `last` keeping the final control inside it.
    // The limit of 60 steps ends the loop if focus never leaves, and the assertion after it then
    // fails.
    for (int step = 0; step < 60 && pane().isAncestorOf(QApplication::focusWidget()); ++step) {
        last = QApplication::focusWidget();
        press(Qt::Key_Tab);
    }
    QWidget *const after = QApplication::focusWidget();
    ASSERT_TRUE(after && !pane().isAncestorOf(after));

    // The mirror case: with the pane at its top, Backtab from the widget after it must return to
    // `last` and scroll down to it.
    scrollBar.setValue(0);
    after->setFocus(Qt::MouseFocusReason);
    drainEvents();
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), last);
    EXPECT_TRUE(showsWhole(*last)) << last->objectName().toStdString();
}

} // namespace
