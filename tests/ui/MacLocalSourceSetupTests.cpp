// The network source sheet offscreen, over the application model's store: the save rule, the
// provider texts, the ProPresenter check against the stand-in, nearby matches and editing.
#include "tests/VeltraneMac/ModelFixture.h"

#include "BuildSettings.h"
#include "VeltraneMac/ui/MacLocalSourceSetup.h"
#include "model/SharedTimerError.h"
#include "readers/ProPresenterEndpointCandidates.h"
#include "tests/readers/ProPresenterStandIn.h"
#include "tests/support/ScriptedDiscovery.h"
#include "tests/support/StubEvents.h"
#include "tests/ui/SheetTesting.h"
#include "tests/ui/ShowsWhole.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

class MacLocalSourceSetupTest : public ModelFixture {
protected:
    // Declared ahead of `view`, so it is destroyed after the sheet that was given it.
    ScriptedDiscovery discovery {defaults, clock};
    // The dismiss callback only counts: the sheet stays alive after a save or Cancel, so tests can
    // still read its form afterwards.
    int dismissed = 0;
    // Null until `open()`, and again after a `reset()`; the helpers below dereference it without a
    // check.
    std::unique_ptr<MacLocalSourceSetup> view;

    // Starts the model with no sources seeded; a test that needs a stored source seeds it and
    // calls `startModel()` again.
    void SetUp() override { startModel(); }

    // The sheet was given the model's store, so it has to go before the base fixture takes its own
    // things down.
    void TearDown() override
    {
        view.reset();
        ModelFixture::TearDown();
    }

    // By default a blank form for a new ProPresenter source; passing a source opens the sheet for
    // editing it. The new sheet is built before the assignment destroys an earlier one, so tests
    // that open several in a loop reset `view` at the end of each round to keep two from existing
    // at once.
    MacLocalSourceSetup &open(std::optional<SharedTimerSource> editing = std::nullopt,
        SharedTimerProvider provider = SharedTimerProvider::proPresenter)
    {
        view = std::make_unique<MacLocalSourceSetup>(
            MacLocalSourceSetup::Environment {
                .form = {model->store(), discovery, clock},
                .dismiss = [this] { ++dismissed; },
            },
            std::move(editing), provider);
        view->show();
        drainEvents();
        return *view;
    }

    // Null when no child has both this name and this type. Most callers dereference the result
    // directly, so a renamed widget stops the test there.
    template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    // Asks whether the widget is hidden within the sheet, by itself or through a parent, whatever
    // the state of the window. A name that does not exist also counts as not shown, so a false
    // result alone does not prove that the widget is there.
    bool shown(const QString &name) const
    {
        QWidget *widget = find<QWidget>(name);
        return widget && widget->isVisibleTo(view.get());
    }
    // The widget has to exist. One inside a disabled parent reads as disabled too.
    bool enabled(const QString &name) const { return find<QWidget>(name)->isEnabled(); }

    // Replaces what the field holds rather than adding to it: "70000" followed by "1025" leaves
    // 1025.
    void type(const QString &name, const QString &text)
    {
        typeInto(*find<QLineEdit>(name), text);
        drainEvents();
    }

    // The provider's enum value serves as the row to choose, so the picker's rows have to follow
    // the order of the enum.
    void choose(SharedTimerProvider provider)
    {
        chooseRow(*find<QComboBox>(u"systemPicker"_s), int(provider));
        drainEvents();
    }

    // Qt ignores `click()` on a disabled button, so a click that seems to do nothing may mean that
    // the button was not enabled yet. Only push buttons are found here; the port toggle is looked
    // up as a `QAbstractButton` by the tests that need it.
    void click(const QString &name)
    {
        find<QPushButton>(name)->click();
        drainEvents();
    }

    // True while the form's ProPresenter check is under way; tests poll it until the answer is in.
    bool checking() { return view->form().check().isChecking(); }

    // `count` nearby Ontime timers, three lines each as the search shows them.
    static QList<TimerSourceMatch> nearbyTimers(int count)
    {
        QList<TimerSourceMatch> matches;
        for (int index = 0; index < count; ++index)
            matches.append(TimerSourceMatch {SharedTimerProvider::ontime,
                *URL::fromText(u"http://192.168.77.%1:4001"_s.arg(10 + index)), u"Ontime 3"_s, {u"Keynote 12:00"_s},
                u"Mac %1"_s.arg(index + 1)});
        return matches;
    }

    // Whether the whole of `name` can be seen in the sheet.
    bool wholeInView(const QString &name) const
    {
        // False for a missing widget as well, so a check that something is out of view should go
        // with one that finds it.
        const QWidget *widget = find<QWidget>(name);
        return widget && showsWhole(*widget);
    }

    // What the stand-in answers: ProPresenter listens on 50001 only.
    const QByteArray timers = ProPresenterStandIn::fixture(u"timers.json"_s);
};

// The buttons only ask whether there is any text; whether it makes a usable address is decided on
// saving.
TEST_F(MacLocalSourceSetupTest, ABlankAddressKeepsAddAndCheckDisabled)
{
    open();
    EXPECT_EQ(find<QPushButton>(u"saveButton"_s)->text(), u"Add Source"_s);
    EXPECT_EQ(view->windowTitle(), u"Countdown Source"_s);
    // The second text has length but only spaces and a line break, so a test for an empty string
    // alone would wrongly enable the buttons.
    for (const QString &address : {QString(), u"  \n "_s}) {
        type(u"address"_s, address);
        EXPECT_FALSE(enabled(u"saveButton"_s));
        EXPECT_FALSE(enabled(u"checkConnectionButton"_s));
    }
    type(u"address"_s, u"not an address"_s);
    EXPECT_TRUE(enabled(u"saveButton"_s)) << "the store judges the address";
    EXPECT_TRUE(enabled(u"checkConnectionButton"_s));
}

TEST_F(MacLocalSourceSetupTest, TheSystemPickerOffersSevenProvidersWithTheirHints)
{
    // Taken from the build settings, as the cloud address in the hint below is, so the expected
    // texts follow a changed setting.
    const QString stagetimer = QString::fromUtf8(build::stagetimerDisplayName);
    // In the picker's own order, since each row is compared with the item at the same index.
    const struct {
        SharedTimerProvider provider;
        QString label;
        QString hint;
    } rows[] = {
        {SharedTimerProvider::proPresenter, u"ProPresenter"_s,
            u"Use the IP and port shown in ProPresenter Settings → Network. With just an IP, Veltrane checks ports "
            "1025 and 50001."_s},
        {SharedTimerProvider::ontime, u"Ontime"_s,
            u"Use your Ontime computer's private IP or .local hostname. The default port is 4001."_s},
        {SharedTimerProvider::stagetimer, stagetimer,
            u"Use "_s + QString::fromUtf8(build::stagetimerCloudAPIBase)
                + u" or your desktop server's private address and /v1 path. Room ID, API key and API access are "
                  "required."_s},
        {SharedTimerProvider::cueTimer, u"CueTimer"_s,
            u"Enable CueTimer's Companion connection and use its private address and TCP port, usually 31601."_s},
        {SharedTimerProvider::capacitimer, u"Capacitimer"_s,
            u"Use your Capacitimer server's private address. Confirm that your license permits this use; "
            "organizational/commercial deployment remains subject to vendor licensing."_s},
        {SharedTimerProvider::companion, u"Bitfocus Companion"_s,
            u"Use Companion’s web address and port, usually 8000. Clocks show the values exposed by compatible "
            "connections or a custom variable named veltrane_countdown."_s},
        {SharedTimerProvider::sharedTimers, u"Veltrane Broadcast"_s,
            u"Choose a nearby computer sharing timers, or enter the private address shown in Share Timers on that computer."_s},
    };
    open();
    auto *picker = find<QComboBox>(u"systemPicker"_s);
    // Stops the test on a different count, as the loop below runs to the picker's count and would
    // read past the end of `rows`.
    ASSERT_EQ(picker->count(), int(std::size(rows)));
    for (int index = 0; index < picker->count(); ++index) {
        SCOPED_TRACE(rows[index].label.toStdString());
        EXPECT_EQ(picker->itemText(index), rows[index].label);
        choose(rows[index].provider);
        EXPECT_EQ(find<QLabel>(u"providerHint"_s)->text(), rows[index].hint);
        // The separate port field belongs to ProPresenter alone and the key field to one provider
        // alone; walking through every row also shows that they go away again when another system
        // is chosen.
        EXPECT_EQ(shown(u"apiPort"_s), rows[index].provider == SharedTimerProvider::proPresenter);
        EXPECT_EQ(shown(u"apiKey"_s), rows[index].provider == SharedTimerProvider::stagetimer);
    }
    // This provider has texts but no row in the picker, so they are read from the form's static
    // functions.
    EXPECT_EQ(MacLocalSourceForm::hint(SharedTimerProvider::resi),
        u"Experimental Studio next-cue countdown. Separate sign-in required; vendor/public API support remains "
        "unresolved."_s);
    EXPECT_EQ(MacLocalSourceForm::label(SharedTimerProvider::resi), u"Resi Studio Preview"_s);
}

TEST_F(MacLocalSourceSetupTest, ProPresenterWithoutAPortSavesTheCandidateThatAnswers)
{
    // Only the second candidate has a listener. The typed address names no port, so 1025 and 50001
    // are both candidates, and the saved endpoint must end in :50001, the one that answered.
    ProPresenterStandIn standIn(QHostAddress(u"192.168.77.3"_s), proPresenterAlternatePort);
    standIn.setBody(ProPresenterStandIn::timersPath, timers);
    open();
    type(u"address"_s, u"192.168.77.3"_s);
    // With more than one candidate, this click starts the check and saves nothing yet; the store
    // gets the source once a candidate has answered.
    click(u"saveButton"_s);
    EXPECT_TRUE(checking()) << "two candidates are checked first";
    EXPECT_TRUE(shown(u"checkingLabel"_s));
    EXPECT_FALSE(enabled(u"saveButton"_s));
    // The save finishes from the event loop, so the store is read only after the dismissal has
    // been counted.
    ASSERT_TRUE(processEventsUntil([this] { return dismissed == 1; }));
    ASSERT_EQ(model->store().sources().size(), 1);
    EXPECT_EQ(model->store().sources().first().endpoint.absoluteString(), u"http://192.168.77.3:50001"_s);
}

TEST_F(MacLocalSourceSetupTest, AfterACheckUnchangedTextsSaveAtOnceAndTypingForgetsTheResult)
{
    // Listens on the alternate port only, so a remembered result is recognisable by its port,
    // 50001.
    ProPresenterStandIn standIn(QHostAddress(u"192.168.77.3"_s), proPresenterAlternatePort);
    standIn.setBody(ProPresenterStandIn::timersPath, timers);
    open();
    type(u"address"_s, u"192.168.77.3"_s);
    click(u"checkConnectionButton"_s);
    ASSERT_TRUE(processEventsUntil([this] { return !checking(); }));
    EXPECT_TRUE(shown(u"checkMessage"_s));
    EXPECT_TRUE(find<QLabel>(u"checkMessage"_s)->text().startsWith(u"Connected on port 50001."_s));

    // Typing drops the result: the message goes and the next save works from the candidates.
    type(u"address"_s, u"192.168.77.3 "_s);
    EXPECT_FALSE(shown(u"checkMessage"_s));
    // Asks for the address without the trailing space, the very text that was checked. No result
    // shows that typing threw it away, rather than that the lookup missed on a different text.
    EXPECT_EQ(view->form().check().cachedEndpoint(u"192.168.77.3"_s, QString()), std::nullopt);
    // Back to the first text and checked again, so that the save below has a fresh result to use.
    type(u"address"_s, u"192.168.77.3"_s);
    click(u"checkConnectionButton"_s);
    ASSERT_TRUE(processEventsUntil([this] { return !checking(); }));

    // Counted after both checks. The save has to leave this number as it is, which shows that it
    // took the remembered port.
    const int probes = standIn.count(ProPresenterStandIn::timersPath);
    click(u"saveButton"_s);
    // No wait before these lines: with a remembered result the save is complete by the time the
    // click returns.
    EXPECT_FALSE(checking());
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(standIn.count(ProPresenterStandIn::timersPath), probes) << "no second probe";
    ASSERT_EQ(model->store().sources().size(), 1);
    EXPECT_EQ(model->store().sources().first().endpoint.absoluteString(), u"http://192.168.77.3:50001"_s);
}

TEST_F(MacLocalSourceSetupTest, StagetimerShowsTheStoresRefusalAndClearsTheKeyAfterSaving)
{
    // Opened for another system first, so the room and key fields have to appear through a change
    // in the picker.
    open(std::nullopt, SharedTimerProvider::ontime);
    choose(SharedTimerProvider::stagetimer);
    type(u"address"_s, QString::fromUtf8(build::stagetimerCloudAPIBase));
    type(u"apiKey"_s, u"secret-key"_s);
    EXPECT_EQ(find<QLineEdit>(u"apiKey"_s)->echoMode(), QLineEdit::Password);
    // The room is still blank, yet the button works: the form passes the texts on and the store
    // refuses them. The sheet stays open with the error.
    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(shown(u"errorLabel"_s));
    EXPECT_EQ(find<QLabel>(u"errorLabel"_s)->text(), SharedTimerError::description(SharedTimerError::authentication));
    EXPECT_EQ(find<QLineEdit>(u"apiKey"_s)->text(), u"secret-key"_s) << "what was typed stays";

    type(u"roomID"_s, u"ROOM1"_s);
    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 1);
    // Readable because the dismiss callback leaves the sheet alive. The key is emptied from the
    // form itself, not merely gone along with the sheet.
    EXPECT_EQ(view->form().key(), QString());
    ASSERT_EQ(model->store().sources().size(), 1);
    EXPECT_EQ(model->store().sources().first().roomID, u"ROOM1"_s);
}

TEST_F(MacLocalSourceSetupTest, TabRunsTopToBottomWithTheConfirmationBeforeCancel)
{
    // One match puts a result button into the Tab chain, between the search controls and the form.
    discovery.scripted = {
        TimerSourceMatch {SharedTimerProvider::proPresenter, *URL::fromText(u"http://192.168.77.5:1025"),
            u"ProPresenter 7"_s, {u"Countdown 5:00"_s}, u"Studio"_s},
    };
    open(std::nullopt, SharedTimerProvider::stagetimer);
    view->activateWindow();
    // Opens the panel with the custom port and its Search button, which otherwise would not be in
    // the walk.
    find<QAbstractButton>(u"discoveryPortToggle"_s)->click();
    type(u"address"_s, u"http://192.168.77.9:8080"_s);
    type(u"roomID"_s, u"ROOM1"_s);
    // Tab skips a disabled button, so without a complete address the walk would lack `saveButton`.
    ASSERT_TRUE(enabled(u"saveButton"_s));
    // The walk starts from the focused control and lists it first, so the start fixes the order of
    // the expected names.
    find<QWidget>(u"searchAgainButton"_s)->setFocus();
    drainEvents();
    EXPECT_EQ(tabWalk(),
        (QStringList {u"searchAgainButton"_s, u"discoveryPortToggle"_s, u"customAPIPort"_s, u"searchButton"_s,
            u"match0"_s, u"systemPicker"_s, u"address"_s, u"sourceName"_s, u"roomID"_s, u"apiKey"_s, u"saveButton"_s,
            u"cancelButton"_s}));
}

// The sheet opens with the keyboard in the address field, the one thing every source needs, not
// on the search above it.
TEST_F(MacLocalSourceSetupTest, TheSheetOpensWithTheFocusInTheAddress)
{
    // Gives the search section a result button too, so there are several controls above the
    // address that could take the focus instead.
    discovery.scripted = {
        TimerSourceMatch {SharedTimerProvider::proPresenter, *URL::fromText(u"http://192.168.77.5:1025"),
            u"ProPresenter 7"_s, {u"Countdown 5:00"_s}, u"Studio"_s},
    };
    // Handed to the sheet without being stored first; this test looks at the focus and never
    // saves.
    const SharedTimerSource edited = ModelFixture::proPresenter();
    const struct {
        const char *label;
        std::optional<SharedTimerSource> editing;
        SharedTimerProvider provider;
    } cases[] {
        {"new ProPresenter source", std::nullopt, SharedTimerProvider::proPresenter},
        {"new Ontime source", std::nullopt, SharedTimerProvider::ontime},
        {"edited source", edited, edited.provider},
    };
    for (const auto &[label, editing, provider] : cases) {
        SCOPED_TRACE(label);
        open(editing, provider);
        view->activateWindow();
        // The application has a focus widget only while one of its windows is active, so the focus
        // is read after activation.
        ASSERT_TRUE(processEventsUntil([this] { return view->isActiveWindow(); }));
        drainEvents();
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), u"address"_s);
        // Closes this sheet before the next is built, so the focus read in the next case cannot
        // belong to this one.
        view.reset();
    }
}

// Nearby results scroll in an area of their own, so however many answer, the form below them and
// the sheet's buttons stay in view at the size the main window gives the sheet, and the sheet
// never asks for more height than the screen has; a few results take only the room they need.
// Results found before the sheet shows and those of a later search are laid out alike.
TEST_F(MacLocalSourceSetupTest, NearbyResultsScrollInTheirOwnAreaAndLeaveTheFormInView)
{
    // Checks the layout for `count` results at the sheet's present size. The area shows up to four
    // whole and scrolls from five on: 1 fits without scrolling, 9 and 30 scroll.
    const auto expectFormInView = [this](int count) {
        SCOPED_TRACE(count);
        EXPECT_LE(view->sizeHint().height(), view->screen()->availableGeometry().height());
        for (const QString &name :
            {u"systemPicker"_s, u"address"_s, u"sourceName"_s, u"saveButton"_s, u"cancelButton"_s})
            EXPECT_TRUE(wholeInView(name)) << name.toStdString();
        const auto *results = find<QScrollArea>(u"nearbyResults"_s);
        // Leaves only this lambda, so the remaining counts are still tried and reported.
        if (!results) {
            ADD_FAILURE() << "the results have no area of their own";
            return;
        }
        EXPECT_EQ(results->isVisible(), count > 0) << "no empty room without results";
        // Nothing more to measure: without results there is no `match0` to look for.
        if (count == 0)
            return;
        // A scroll bar's maximum above 0 means that the rows are taller than the area showing
        // them.
        const bool scrolls = results->verticalScrollBar()->maximum() > 0;
        EXPECT_EQ(scrolls, count > 4);
        EXPECT_TRUE(wholeInView(u"match0"_s));
        if (scrolls) {
            EXPECT_TRUE(wholeInView(u"match3"_s)) << "four results show whole";
            EXPECT_FALSE(wholeInView(u"match4"_s)) << "the fifth shows there are more";
        } else {
            EXPECT_EQ(results->height(), results->widget()->sizeHint().height()) << "no empty room below them";
        }
    };
    // First half: the results are already known when each sheet opens. None, one, more than fit
    // and many more cover both sides of the limit of four.
    for (const int count : {0, 1, 9, 30}) {
        discovery.scripted = nearbyTimers(count);
        open();
        // The size the main window gives the sheet; left to itself, the sheet could grow with its
        // content and hide the problem this test is about.
        view->setFixedSize(VeltraneMacHome::sourceSheetSize);
        drainEvents();
        expectFormInView(count);
        view.reset();
    }

    // Second half: one sheet stays open from an empty start while its results are replaced.
    discovery.scripted = {};
    open();
    view->setFixedSize(VeltraneMacHome::sourceSheetSize);
    // The counts go up and down, so the area has to shrink after 9 and after 30 as well as grow,
    // and disappear at 0.
    for (const int count : {9, 1, 30, 0}) {
        discovery.scripted = nearbyTimers(count);
        click(u"searchAgainButton"_s);
        // The rows of the last search go as the event loop's turn ends.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Measured once the old rows are deleted: they carry the same names as the new ones, and
        // `match0` could otherwise find a row of the search before.
        expectFormInView(count);
    }
}

// Tab visits every result, and the one it reaches scrolls into view within the results.
TEST_F(MacLocalSourceSetupTest, TabReachesEveryResultAndScrollsItIntoView)
{
    // More than the four that show at once, so Tab has to scroll to get to the later ones.
    discovery.scripted = nearbyTimers(9);
    open();
    view->setFixedSize(VeltraneMacHome::sourceSheetSize);
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([this] { return view->isActiveWindow(); }));
    find<QWidget>(u"searchAgainButton"_s)->setFocus();
    drainEvents();
    EXPECT_FALSE(wholeInView(u"match8"_s)) << "the last result starts out of view";
    // This first Tab lands on the port toggle, which stands between "Search Again" and the
    // results; the first one in the loop then reaches `match0`.
    pressKey(Qt::Key_Tab);
    for (int index = 0; index < 9; ++index) {
        SCOPED_TRACE(index);
        pressKey(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget()->objectName(), u"match%1"_s.arg(index));
        EXPECT_TRUE(wholeInView(u"match%1"_s.arg(index)));
        EXPECT_TRUE(wholeInView(u"address"_s)) << "the form stays where it is";
    }
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), u"systemPicker"_s);
    // Back from the form into the results, on the last one; eight more steps lead from `match8` up
    // to `match0`.
    pressKey(Qt::Key_Backtab);
    EXPECT_TRUE(wholeInView(u"match8"_s));
    for (int step = 0; step < 8; ++step)
        pressKey(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), u"match0"_s);
    EXPECT_TRUE(wholeInView(u"match0"_s));
}

// One way of entering the list of nine results from a neighbouring control.
struct EntryCase {
    const char *name;
    // The port panel open, so that the control above the results is "Search".
    bool panelOpen;
    // Object name of the control that has the focus before the key is pressed.
    const char *from;
    Qt::Key key;
    // The results scrolled to their end first, else to their top.
    bool resultsAtEnd;
    // Index of the result that should get the focus, 0 for the first or 8 for the last; it also
    // gives the address expected after Space.
    int reached;
};

// The first Tab into the results from the control above them, the results scrolled to their end,
// and Backtab into them from the form below, the results at their top, focus a result that shows
// whole; Space picks that result.
TEST_F(MacLocalSourceSetupTest, TheFirstTabOrBacktabIntoTheResultsShowsTheResultItFocuses)
{
    // Each case scrolls the results away from the end that the key enters: Tab comes in at
    // `match0` with the list at its bottom, Backtab at `match8` with the list at its top.
    const EntryCase cases[] = {
        {"Tab from the port toggle", false, "discoveryPortToggle", Qt::Key_Tab, true, 0},
        {"Tab from Search", true, "searchButton", Qt::Key_Tab, true, 0},
        {"Backtab from System", false, "systemPicker", Qt::Key_Backtab, false, 8},
        {"Backtab from System, the panel open", true, "systemPicker", Qt::Key_Backtab, false, 8},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        discovery.scripted = nearbyTimers(9);
        open();
        view->setFixedSize(VeltraneMacHome::sourceSheetSize);
        view->activateWindow();
        ASSERT_TRUE(processEventsUntil([this] { return view->isActiveWindow(); }));
        if (c.panelOpen)
            find<QAbstractButton>(u"discoveryPortToggle"_s)->click();
        drainEvents();
        QScrollBar &results = *find<QScrollArea>(u"nearbyResults"_s)->verticalScrollBar();
        // Without anything to scroll, the target would be in view from the start and the case
        // would show nothing.
        ASSERT_GT(results.maximum(), 0);
        results.setValue(c.resultsAtEnd ? results.maximum() : 0);
        // Focus given as by a mouse click, so the key pressed below is the first keyboard step of
        // the case.
        find<QWidget>(QString::fromLatin1(c.from))->setFocus(Qt::MouseFocusReason);
        drainEvents();
        const QString reached = u"match%1"_s.arg(c.reached);
        // The target has to start out of view; otherwise the check after the key would pass with
        // no scrolling at all.
        ASSERT_FALSE(wholeInView(reached));

        pressKey(c.key);
        ASSERT_EQ(QApplication::focusWidget()->objectName(), reached);
        EXPECT_TRUE(wholeInView(reached));
        EXPECT_TRUE(wholeInView(u"address"_s)) << "the form stays in view";
        pressKey(Qt::Key_Space);
        EXPECT_EQ(view->form().address(), u"http://192.168.77.%1:4001"_s.arg(10 + c.reached));
        view.reset();
    }
}

// A form taller than its sheet scrolls: a field reached from outside the form, Backtab from the
// sheet's buttons or Tab coming round from them, shows whole.
TEST_F(MacLocalSourceSetupTest, AFieldReachedFromTheSheetsButtonsShowsWhole)
{
    discovery.scripted = nearbyTimers(3);
    open(std::nullopt, SharedTimerProvider::stagetimer);
    // The usual width but only 360 high, so that the form itself has to scroll and not just the
    // results.
    view->setFixedSize(VeltraneMacHome::sourceSheetSize.width(), 360);
    view->activateWindow();
    ASSERT_TRUE(processEventsUntil([this] { return view->isActiveWindow(); }));
    drainEvents();
    QScrollBar &body = *find<QScrollArea>(u"sheetBody"_s)->verticalScrollBar();
    ASSERT_GT(body.maximum(), 0) << "a form taller than the sheet";
    // Backtab from Cancel lands on the key field because the address is blank: the save button
    // before Cancel is disabled and gets skipped. Tab from Cancel, the last control, comes round
    // to the first. Each starts with the form scrolled to the opposite end.
    const struct {
        const char *from;
        Qt::Key key;
        bool bodyAtEnd;
        const char *reached;
    } cases[] = {
        {"cancelButton", Qt::Key_Backtab, false, "apiKey"},
        {"cancelButton", Qt::Key_Tab, true, "searchAgainButton"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        body.setValue(c.bodyAtEnd ? body.maximum() : 0);
        find<QWidget>(QString::fromLatin1(c.from))->setFocus(Qt::MouseFocusReason);
        drainEvents();
        const QString reached = QString::fromLatin1(c.reached);
        // Makes sure that there is something to scroll, so that showing whole afterwards is the
        // work of the key press.
        ASSERT_FALSE(wholeInView(reached));
        pressKey(c.key);
        ASSERT_EQ(QApplication::focusWidget()->objectName(), reached);
        EXPECT_TRUE(wholeInView(reached));
    }
}

TEST_F(MacLocalSourceSetupTest, PickingAMatchFillsTheFormAndClearsWhatBelongedToAnotherSource)
{
    // Two matches of different systems, so a pick can be repeated on the same source and then
    // moved to another.
    discovery.scripted = {
        TimerSourceMatch {SharedTimerProvider::proPresenter, *URL::fromText(u"http://192.168.77.5:1025"),
            u"ProPresenter 7"_s, {u"Countdown 5:00"_s}, u"Studio"_s},
        TimerSourceMatch {SharedTimerProvider::sharedTimers, *URL::fromText(u"http://192.168.77.6:48920"),
            u"Shared timers"_s, {}, u"Foyer Mac"_s},
    };
    open(std::nullopt, SharedTimerProvider::ontime);
    EXPECT_EQ(discovery.starts, 1) << "a new form refreshes discovery";
    EXPECT_FALSE(shown(u"noNewTimers"_s));
    ASSERT_NE(find<QPushButton>(u"match0"_s), nullptr);
    // Three lines: the product, the computer with its address, then the countdowns found there.
    EXPECT_EQ(
        find<QPushButton>(u"match0"_s)->text(), u"ProPresenter 7\nStudio · http://192.168.77.5:1025\nCountdown 5:00"_s);

    // A room and a key typed for one system; picking a match of another has to empty both, or they
    // would be saved with a source they do not belong to.
    choose(SharedTimerProvider::stagetimer);
    type(u"roomID"_s, u"ROOM1"_s);
    type(u"apiKey"_s, u"secret"_s);
    click(u"match0"_s);
    // A reference into the open sheet, good for the rest of the test because the sheet is not
    // replaced.
    const MacLocalSourceForm &form = view->form();
    EXPECT_EQ(form.provider(), SharedTimerProvider::proPresenter);
    EXPECT_EQ(form.address(), u"http://192.168.77.5:1025"_s);
    EXPECT_EQ(form.room(), QString());
    EXPECT_EQ(form.key(), QString());
    EXPECT_EQ(find<QLineEdit>(u"address"_s)->text(), u"http://192.168.77.5:1025"_s);

    type(u"apiPort"_s, u"1025"_s);
    type(u"sourceName"_s, u"Main stage"_s);
    // The same match a second time: its source is already in the form, so the port and the name
    // typed since are kept.
    click(u"match0"_s);
    EXPECT_EQ(form.proPort(), u"1025"_s) << "the same source keeps what was typed";
    EXPECT_EQ(form.name(), u"Main stage"_s);

    // Now a different source: the name becomes that computer's name and the ProPresenter port is
    // emptied.
    click(u"match1"_s);
    EXPECT_EQ(form.provider(), SharedTimerProvider::sharedTimers);
    EXPECT_EQ(form.name(), u"Foyer Mac"_s);
    EXPECT_EQ(form.proPort(), QString());
    // A custom ProPresenter port searches again, only when it is a port.
    type(u"customAPIPort"_s, u"70000"_s);
    // 70000 is above 65535, the highest port number, so there is nothing to search on.
    EXPECT_FALSE(enabled(u"searchButton"_s));
    type(u"customAPIPort"_s, u"1025"_s);
    ASSERT_TRUE(enabled(u"searchButton"_s));
    click(u"searchButton"_s);
    // The first start came from opening the new form, the second from this button.
    EXPECT_EQ(discovery.starts, 2);
    EXPECT_EQ(discovery.proPresenterPort(), 1025);
}

TEST_F(MacLocalSourceSetupTest, EditingHidesNearbySourcesAndLocksTheProvider)
{
    SharedTimerSource source = makeSource(SharedTimerProvider::ontime, u"http://192.168.77.4:4001"_s);
    source.name = u"Front of house"_s;
    // Seeded before the model is started again, since the one started in `SetUp` began without
    // this source.
    seedSources({source});
    startModel();
    open(source);
    EXPECT_EQ(view->windowTitle(), u"Edit Source"_s);
    EXPECT_EQ(find<QPushButton>(u"saveButton"_s)->text(), u"Save"_s);
    // The section is absent from the sheet altogether, not just hidden: the lookup would still
    // find a hidden one.
    EXPECT_EQ(find<QGroupBox>(u"nearbySection"_s), nullptr);
    EXPECT_FALSE(enabled(u"systemPicker"_s));
    EXPECT_EQ(find<QComboBox>(u"systemPicker"_s)->currentText(), u"Ontime"_s);
    EXPECT_EQ(find<QLineEdit>(u"address"_s)->text(), source.endpoint.absoluteString());
    EXPECT_EQ(discovery.starts, 0) << "editing leaves discovery alone";

    type(u"sourceName"_s, u"FOH"_s);
    click(u"saveButton"_s);
    EXPECT_EQ(dismissed, 1);
    // The edit went to the stored source: its name is now the typed text, with nothing left of
    // "Front of house".
    EXPECT_EQ(model->store().sources().first().name, u"FOH"_s);
}

TEST_F(MacLocalSourceSetupTest, CancelAfterTypingAKeyStoresNothing)
{
    open(std::nullopt, SharedTimerProvider::stagetimer);
    type(u"address"_s, QString::fromUtf8(build::stagetimerCloudAPIBase));
    type(u"roomID"_s, u"ROOM1"_s);
    type(u"apiKey"_s, u"secret"_s);
    click(u"cancelButton"_s);
    EXPECT_EQ(dismissed, 1);
    // The sheet is destroyed before the store and the keychain are read, so anything written while
    // it closes would show up too.
    view.reset();
    EXPECT_TRUE(model->store().sources().isEmpty());
    // The key must not reach the keychain while it is being typed, only through a save.
    EXPECT_EQ(keychain->itemCount(), 0);
}

TEST_F(MacLocalSourceSetupTest, ScreenshotProPresenterWithACheckMessage)
{
    VELTRANE_SKIP_UNLESS_SCREENSHOTS();
    // Named so that it lives until the end of the test, past the screenshot; an unnamed temporary
    // would be gone at once.
    const DarkAppearance dark;
    discovery.scripted = {TimerSourceMatch {SharedTimerProvider::ontime, *URL::fromText(u"http://192.168.77.6:4001"),
        u"Ontime 3"_s, {u"Keynote 12:00"_s, u"Break 15:00"_s}, u"Production Mac"_s}};
    ProPresenterStandIn standIn(QHostAddress(u"192.168.77.3"_s), proPresenterAlternatePort);
    standIn.setBody(ProPresenterStandIn::timersPath, timers);
    open();
    type(u"address"_s, u"192.168.77.3"_s);
    type(u"sourceName"_s, u"Main Hall"_s);
    click(u"checkConnectionButton"_s);
    // The picture is to show the check's message, which is there only once the check has ended.
    ASSERT_TRUE(processEventsUntil([this] { return !checking(); }));
    saveScreenshot(*view, u"network-source-form.png"_s);
}

} // namespace
} // namespace veltrane::testing
