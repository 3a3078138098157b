// The main window's frame: the sidebar's buttons and menus, the detail column or its empty state,
// the sheets and the removal alert it opens, and the window's nearby-source search.
#include "tests/support/ScriptedDiscovery.h"
#include "tests/ui/PaneFixture.h"
#include "tests/ui/SheetTesting.h"

#include "VeltraneMac/ui/MacCountdownList.h"
#include "VeltraneMac/ui/MacDetailPane.h"
#include "VeltraneMac/ui/MacLocalSourceSetup.h"
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/MacTimerEditors.h"
#include "VeltraneMac/ui/PlanningCenterSetupView.h"
#include "VeltraneMac/ui/ResiStudioSetupView.h"
#include "VeltraneMac/ui/VeltraneMacHome.h"
#include "network/ui/MacTimerBroadcastSheet.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
namespace names = veltrane::detailPaneNames;

namespace {

// The window's search: every start is logged with its stage port and runs until it is stopped
// (logged too) or finished by the test.
class RecordingDiscovery final : public TimerSourceDiscovery {
public:
    // The log is held by reference and belongs to the fixture, so its entries stay readable after
    // the window and its search are gone.
    RecordingDiscovery(SettingsStore &defaults, Clock &clock, QStringList &log)
        : TimerSourceDiscovery(inertDiscoveryEnvironment(defaults, clock))
        , m_log(log)
    {
        // A stop is recognised from two successive states: searching before, and now neither
        // searching nor completed. finish() publishes completed as true, so an ended search leaves
        // no entry, while a cancelled one logs "stop".
        connect(this, &TimerSourceDiscovery::changed, this, [this] {
            if (m_wasSearching && !searching() && !completed())
                m_log.append(u"stop"_s);
            // Stored after the comparison above. Stored before it, the old state would be
            // overwritten and a stop could not be told from an idle search.
            m_wasSearching = searching();
        });
    }

    // The saved sources are ignored. Each call is logged without a check for a running search, so
    // a needless restart shows up as an extra "start" entry in the tests that compare the whole
    // log.
    void start(const QList<SharedTimerSource> &, std::optional<int> stagePort) override
    {
        // A missing port is written as "none", so it can't be mistaken for a number: 50001 gives
        // "start 50001", no value gives "start none".
        m_log.append(u"start "_s + (stagePort ? QString::number(*stagePort) : u"none"_s));
        // Searching is true and completed false from here on, with no matches, until the search is
        // stopped or finish() is called.
        publish({}, true, false);
    }

    // Replaces the matches and marks the search completed. It needs no new start() in between, so
    // a test can call it twice in a row to change what was found.
    void finish(QList<TimerSourceMatch> matches) { publish(std::move(matches), false, true); }

private:
    QStringList &m_log;
    bool m_wasSearching = false;
};

TimerSourceMatch nearbyMatch(const QString &address)
{
    TimerSourceMatch match;
    match.provider = SharedTimerProvider::ontime;
    match.endpoint = *URL::fromText(u"http://"_s + address + u":4001"_s);
    match.detail = u"Ontime"_s;
    return match;
}

// The shared base of the window's tests. It only prepares the search factory; each test launches
// the app itself, so that settings and sources can be seeded before the window first reads them.
class Home : public PaneFixture {
public:
    static SharedTimerSource planningCenter() { return planningCenterSource(); }
    // Only the provider is changed and the rest stays a ProPresenter source, which is enough where
    // the provider alone decides which form opens.
    static SharedTimerSource resiSource()
    {
        SharedTimerSource source = ModelFixture::proPresenter();
        source.provider = SharedTimerProvider::resi;
        return source;
    }

protected:
    // Collects the entries of every search made during one test, so a closed window's search and
    // its successor's appear in one sequence.
    QStringList discoveryLog;
    // Not owned. It is null until the app asks for a search and then points at the one made last,
    // so it must not be used after the window holding that search has closed.
    RecordingDiscovery *discovery = nullptr;

    void SetUp() override
    {
        // Has to be in place before launchApp(), since the window's search comes from this
        // factory. The raw pointer is kept before ownership passes to the caller.
        makeDiscovery = [this] {
            auto made = std::make_unique<RecordingDiscovery>(defaults, clock, discoveryLog);
            discovery = made.get();
            return made;
        };
    }

    VeltraneMacHome &home() const { return find<VeltraneMacHome>(u"home"_s); }

    // Asks which page of the stack is current, not whether a widget is visible, so the answer
    // doesn't depend on the window being shown.
    bool showsEmptyState() const
    {
        return find<QStackedWidget>(u"detail-column"_s).currentWidget()->objectName() == u"empty-state"_s;
    }

    // The entries of an "Add Timer Source" menu, in AppFixture::describe's lines.
    QStringList addMenu(const QString &objectName) const { return describe(*find<QToolButton>(objectName).menu()); }

    // Saves a new built-in countdown and returns its ID. Passing no existing ID makes it a new
    // one, and the events are drained so that the window has caught up before the caller looks at
    // it. A refused save fails the test and gives an empty string. The default of 300 seconds is
    // relied on by the test that checks a refused edit left the length alone.
    QString saveBuiltIn(const QString &name, qint64 seconds = 300)
    {
        const std::optional<QString> id = model().localTimers().save(std::nullopt, name, seconds);
        EXPECT_TRUE(id);
        drainEvents();
        return id.value_or(QString());
    }

    // Escape, or any other way of closing, and the deletion that follows.
    static void closeSheet(QDialog &sheet)
    {
        sheet.reject();
        // The sheet is deleted while these events run, so the caller's reference is dangling
        // afterwards. Tests ask the home's accessor, which is then null.
        drainEvents();
    }
};

// The whole menu in order, as compared by every menu test. "---" is a separator, and a disabled
// entry would carry " (off)" at its end.
const QStringList addMenuItems {u"Create Timer…"_s, u"---"_s, u"Planning Center"_s, u"Resi Studio Preview"_s,
    u"ProPresenter"_s, u"Nearby or Manual Source…"_s};

TEST_F(Home, TheFrame)
{
    launchApp();
    QWidget &w = window();
    // The window may need more room than its content, so it has a lower bound here, while the home
    // inside it has the exact minimum.
    EXPECT_GE(w.minimumSize().width(), 850);
    EXPECT_GE(w.minimumSize().height(), 580);
    EXPECT_EQ(home().minimumSize(), QSize(850, 580));
    auto &split = find<QSplitter>(u"home-split"_s);
    EXPECT_EQ(split.widget(0)->minimumWidth(), 250);
    // The sidebar opens at 290 but can be dragged down to 250, so the starting width and the
    // minimum are separate checks.
    EXPECT_EQ(split.sizes().constFirst(), 290);
    EXPECT_EQ(find<QStackedWidget>(u"detail-column"_s).palette().color(QPalette::Window), QColor(8, 8, 8));
    EXPECT_TRUE(find<QStackedWidget>(u"detail-column"_s).autoFillBackground());

    auto &wordmark = find<QLabel>(u"TimerWordmark"_s);
    EXPECT_EQ(wordmark.accessibleName(), u"Veltrane"_s);
    EXPECT_EQ(wordmark.width(), 210);
    ASSERT_FALSE(wordmark.pixmap().isNull());
    EXPECT_EQ(wordmark.pixmap().width(), 210);
    // The drawing fitted into the width keeps its proportions and draws its strokes, with clear
    // space between the letters.
    const QImage drawn = wordmark.pixmap().toImage();
    // The two sample points below are valid only at this size. Row 20 is the middle of the 40
    // rows, and columns 27 and 30 lie three pixels apart, so a shifted, stretched or filled
    // drawing misses at least one of the expected values.
    EXPECT_EQ(drawn.size(), QSize(210, 40));
    EXPECT_EQ(drawn.pixelColor(30, 20), QColor(0xEB, 0xEB, 0xEB)) << "the stem of the second letter";
    EXPECT_EQ(drawn.pixelColor(27, 20).alpha(), 0) << "between the first two letters";
}

// Three switches for what exists, and whether the empty state is then expected. The switches are
// independent inputs; `empty` is written out by hand and not derived from them.
struct EmptyCase {
    const char *name;
    bool sources;
    bool sourceCountdown;
    bool builtIn;
    bool empty;
};

class HomeEmptyState : public Home, public ::testing::WithParamInterface<EmptyCase> { };

// The second row is the telling one: a saved source that has delivered no countdown still counts
// as having no timers.
const EmptyCase emptyCases[] = {
    {"NothingAtAll", false, false, false, true},
    {"SourcesWithoutCountdowns", true, false, false, true},
    {"ASourceCountdown", true, true, false, false},
    {"ABuiltInCountdown", false, false, true, false},
};

// Sources are seeded before the launch and countdowns arrive after it. The row count below is that
// of the list's top level, where a source's section is one row however many countdowns it holds:
// the hall with a walk-in gives 1 + 0, and a lone built-in countdown gives 0 + 1.
TEST_P(HomeEmptyState, ShowsTheEmptyStateOnlyWithoutAnyCountdown)
{
    const EmptyCase &c = GetParam();
    if (c.sources)
        seedSources({hall});
    launchApp();
    if (c.sourceCountdown)
        deliver(hall, u"walk-in"_s);
    if (c.builtIn)
        saveBuiltIn(u"Break"_s);
    drainEvents();

    EXPECT_EQ(showsEmptyState(), c.empty);
    EXPECT_EQ(shown(names::pane), !c.empty);
    EXPECT_EQ(shown(u"timer-source-menu"_s), !c.empty) << "the sidebar's menu only with timers";
    // Both menus are checked in each case, also the one whose button is hidden at the time, so
    // neither may be filled only when it becomes visible.
    EXPECT_EQ(addMenu(u"empty-timer-source-menu"_s), addMenuItems);
    EXPECT_EQ(addMenu(u"timer-source-menu"_s), addMenuItems);
    // The sources' sections show either way.
    EXPECT_EQ(home().countdownList().model()->rowCount(), (c.sources ? 1 : 0) + (c.builtIn ? 1 : 0));
    if (c.empty) {
        EXPECT_EQ(text(u"empty-title"_s), u"No Timers"_s);
        EXPECT_EQ(text(u"empty-description"_s), VeltraneMacHome::noTimersText);
        EXPECT_TRUE(shown(u"empty-create-timer"_s));
        EXPECT_FALSE(shown(u"empty-stop-sending"_s)) << "only while sending";
    }
}

// The case's name becomes the test's suffix. GoogleTest needs these to be unique and free of
// spaces and punctuation, hence the run-together words.
INSTANTIATE_TEST_SUITE_P(Cases, HomeEmptyState, ::testing::ValuesIn(emptyCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Home, TheEmptyStateOffersStopSendingWhileTheSentCountdownIsGone)
{
    // Another machine's feed drops a countdown that vanished, even the one being sent.
    const SharedTimerSource feed = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.5:48920"_s);
    seedSources({feed});
    launchApp();
    deliver(feed, u"doors"_s);
    // The countdown has to be selected and the port has to be that of the fake ProPresenter before
    // sending, because sendStageMessage() takes neither as an argument.
    model().setSelected(countdownID(feed, u"doors"_s));
    model().setPort(QString::number(proPresenter.port()));
    sendStageMessage();
    // An empty delivery removes the feed's only countdown. The window falls back to the empty
    // state while the model still reports sending, which is the one situation where this page
    // needs its own stop button.
    connections.latest(feed.id)->deliver({});
    drainEvents();
    ASSERT_TRUE(showsEmptyState());
    ASSERT_TRUE(model().isSending());
    EXPECT_TRUE(shown(u"empty-stop-sending"_s));
    find<QPushButton>(u"empty-stop-sending"_s).click();
    // The click only begins the stop, which finishes later in the event loop, so the test waits
    // for the model before it checks that the button has gone.
    ASSERT_TRUE(processEventsUntil([this] { return !model().isSending(); }));
    EXPECT_FALSE(shown(u"empty-stop-sending"_s));
}

// The limit is approached from below: the loop saves numbers 0 to 30, which is 31 countdowns and
// still allowed, and "Countdown 31" is the 32nd. After it only creating is off; the menu itself
// stays usable for adding sources.
TEST_F(Home, At32BuiltInCountdownsNoCreateTimer)
{
    launchApp();
    for (int i = 0; i < 31; ++i)
        saveBuiltIn(u"Countdown "_s + QString::number(i));
    EXPECT_EQ(addMenu(u"timer-source-menu"_s), addMenuItems);
    EXPECT_TRUE(find(u"empty-create-timer"_s).isEnabled());

    saveBuiltIn(u"Countdown 31"_s);
    QStringList limited = addMenuItems;
    limited[0] = u"Create Timer… (off)"_s;
    EXPECT_EQ(addMenu(u"timer-source-menu"_s), limited);
    EXPECT_EQ(addMenu(u"empty-timer-source-menu"_s), limited);
    EXPECT_FALSE(find(u"empty-create-timer"_s).isEnabled());
    EXPECT_TRUE(find(u"timer-source-menu"_s).isEnabled());
}

// `busy` is what the nearby and add-source buttons react to and `listEnabled` is the list's own
// state. They are separate because checking locks the list while sending leaves it enabled.
struct BusyCase {
    const char *name;
    std::function<void(Home &)> setUp;
    bool busy;
    bool listEnabled;
};

// Makes two inherited protected helpers public, because the lambdas in the table below are not
// members and could not call them otherwise.
class HomeStageBusy : public Home, public ::testing::WithParamInterface<BusyCase> {
public:
    using Home::sendStageMessage;
    using Home::startChecking;
};

// The table takes a plain Home, and the casts down are valid because the test passes itself, which
// is a HomeStageBusy.
const BusyCase busyCases[] = {
    {"Idle", [](Home &) {}, false, true},
    {"Checking", [](Home &t) { static_cast<HomeStageBusy &>(t).startChecking(); }, true, false},
    {"Sending", [](Home &t) { static_cast<HomeStageBusy &>(t).sendStageMessage(); }, true, true},
};

TEST_P(HomeStageBusy, DisablesNearbyAndAddSourceButNeverSharing)
{
    launchWithHall();
    // Two unsaved matches are needed first: the nearby button is hidden at a count of zero, and
    // its enabled state would say little while it is not shown.
    discovery->finish({nearbyMatch(u"192.168.77.3"_s), nearbyMatch(u"192.168.77.4"_s)});
    GetParam().setUp(*this);
    drainEvents();

    ASSERT_TRUE(shown(u"nearby-sources"_s));
    EXPECT_EQ(find<QPushButton>(u"nearby-sources"_s).text(), u"Nearby Timer Sources (2)"_s);
    EXPECT_EQ(find(u"nearby-sources"_s).isEnabled(), !GetParam().busy);
    EXPECT_EQ(find(u"timer-source-menu"_s).isEnabled(), !GetParam().busy);
    EXPECT_EQ(find(u"empty-timer-source-menu"_s).isEnabled(), !GetParam().busy);
    EXPECT_TRUE(find(u"sharing"_s).isEnabled());
    EXPECT_EQ(home().countdownList().isEnabled(), GetParam().listEnabled);

    // In the sending case the stop is run to its end here, so no stage message is still active
    // when the fixture is torn down.
    if (model().isSending())
        runCoroutine(model().stopSending());
}

INSTANTIATE_TEST_SUITE_P(States, HomeStageBusy, ::testing::ValuesIn(busyCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Home, TheNearbyButtonCountsOnlyNewSourcesAndOpensTheSourceSheet)
{
    launchWithHall();
    EXPECT_FALSE(shown(u"nearby-sources"_s));
    TimerSourceMatch savedOne = nearbyMatch(u"192.168.77.5"_s);
    savedOne.provider = hall.provider;
    savedOne.endpoint = hall.endpoint;
    discovery->finish({savedOne});
    drainEvents();
    EXPECT_FALSE(shown(u"nearby-sources"_s)) << "the hall is saved already";

    discovery->finish({savedOne, nearbyMatch(u"192.168.77.3"_s)});
    drainEvents();
    EXPECT_EQ(find<QPushButton>(u"nearby-sources"_s).text(), u"Nearby Timer Sources (1)"_s);
    find<QPushButton>(u"nearby-sources"_s).click();
    auto *const sheet = qobject_cast<MacLocalSourceSetup *>(home().sourceSheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->form().provider(), SharedTimerProvider::ontime);
}

// The same matches with other saved sources count again, and a store change that leaves both
// alone (a reading) keeps the count.
TEST_F(Home, TheNearbyCountFollowsTheSavedSourcesUnderTheSameMatches)
{
    launchWithHall();
    discovery->finish({nearbyMatch(u"192.168.77.3"_s), nearbyMatch(u"192.168.77.4"_s)});
    drainEvents();
    // Looks the button up and reads its text at each call, so every check sees the current count.
    const auto nearbyText = [this] { return find<QPushButton>(u"nearby-sources"_s).text(); };
    EXPECT_EQ(nearbyText(), u"Nearby Timer Sources (2)"_s);

    TimerStore::SourceForm form;
    form.provider = SharedTimerProvider::ontime;
    form.endpoint = u"http://192.168.77.3:4001"_s;
    form.name = u"Booth"_s;
    const QUuid booth = model().store().saveSourceWithoutKey(form);
    drainEvents();
    EXPECT_EQ(nearbyText(), u"Nearby Timer Sources (1)"_s);
    deliver(hall, u"walk-in"_s, 200);
    drainEvents();
    EXPECT_EQ(nearbyText(), u"Nearby Timer Sources (1)"_s);

    form.endpoint = u"http://192.168.77.4:4001"_s;
    form.name = u"Chapel"_s;
    model().store().saveSourceWithoutKey(form);
    drainEvents();
    EXPECT_FALSE(shown(u"nearby-sources"_s));

    // Removing the booth brings its match back, while the chapel stays saved, so the count is 1
    // and the hidden button has to reappear.
    ASSERT_TRUE(runCoroutine(model().store().removeSource(booth)));
    drainEvents();
    ASSERT_TRUE(shown(u"nearby-sources"_s));
    EXPECT_EQ(nearbyText(), u"Nearby Timer Sources (1)"_s);
}

TEST_F(Home, TheSharingButtonOpensTheSharingSheet)
{
    launchApp();
    auto &sharing = find<QPushButton>(u"sharing"_s);
    EXPECT_EQ(sharing.text(), u"Share Timers…"_s);
    sharing.click();
    auto *const sheet = qobject_cast<MacTimerBroadcastSheet *>(home().broadcastSheet());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    closeSheet(*sheet);
    EXPECT_FALSE(home().broadcastSheet());
    // The accessor must have become null and the button must not depend on the first sheet, or a
    // second click would open nothing.
    sharing.click();
    EXPECT_TRUE(home().broadcastSheet()) << "it opens again after closing";
}

enum class Form { planningCenter, resi, local };

// One way of opening the source sheet and the form it must give. The argument is made by a
// function called inside the running test. `provider` is read only for the local form and is a
// plain default elsewhere.
struct SourceSheetCase {
    const char *name;
    std::function<VeltraneMacHome::SourceSheet(Home &)> sheet;
    Form form;
    SharedTimerProvider provider;
};

class HomeSourceSheet : public Home, public ::testing::WithParamInterface<SourceSheetCase> { };

using NewSource = VeltraneMacHome::NewSource;

// Covers both alternatives the sheet accepts: a kind of new source, and an existing source to
// edit. The general local form starts on Ontime, while the ProPresenter entry opens the same form
// with its own provider chosen.
const SourceSheetCase sourceSheetCases[] = {
    {"NewPlanningCenter", [](Home &) { return NewSource::planningCenter; }, Form::planningCenter, {}},
    {"NewResi", [](Home &) { return NewSource::resi; }, Form::resi, {}},
    {"NewProPresenter", [](Home &) { return NewSource::proPresenter; }, Form::local, SharedTimerProvider::proPresenter},
    {"NewLocal", [](Home &) { return NewSource::local; }, Form::local, SharedTimerProvider::ontime},
    {"EditPlanningCenter", [](Home &) { return Home::planningCenter(); }, Form::planningCenter, {}},
    {"EditResi", [](Home &) { return Home::resiSource(); }, Form::resi, {}},
    {"EditCueTimer", [](Home &) { return makeSource(SharedTimerProvider::cueTimer, u"192.168.77.6:31601"_s); },
        Form::local, SharedTimerProvider::cueTimer},
};

TEST_P(HomeSourceSheet, IsTheFormOfItsKindAndEditingSourceHoldsWhileItExists)
{
    launchApp();
    EXPECT_FALSE(model().editingSource());
    home().showSourceSheet(GetParam().sheet(*this));
    QDialog *const sheet = home().sourceSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(model().editingSource());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Equal minimum and maximum sizes mean that the sheet can't be resized, whichever form it
    // holds.
    EXPECT_EQ(sheet->minimumSize(), QSize(620, 620));
    EXPECT_EQ(sheet->maximumSize(), QSize(620, 620));
    switch (GetParam().form) {
    case Form::planningCenter:
        EXPECT_TRUE(qobject_cast<PlanningCenterSetupView *>(sheet));
        break;
    case Form::resi:
        EXPECT_TRUE(qobject_cast<ResiStudioSetupView *>(sheet));
        break;
    case Form::local: {
        auto *const form = qobject_cast<MacLocalSourceSetup *>(sheet);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->form().provider(), GetParam().provider);
        break;
    }
    }

    closeSheet(*sheet);
    // Checked after the close because the flag has to last exactly as long as the sheet does. A
    // flag left set would keep the model in its editing state with nothing open.
    EXPECT_FALSE(home().sourceSheet());
    EXPECT_FALSE(model().editingSource()) << "cleared however it closes";
}

INSTANTIATE_TEST_SUITE_P(Sheets, HomeSourceSheet, ::testing::ValuesIn(sourceSheetCases),
    [](const auto &info) { return std::string(info.param.name); });

// The risky moment is the replacement: the first sheet is deleted when the second already exists,
// and its going must not clear a flag that now belongs to the second.
TEST_F(Home, EditingSourceStaysWhileAReplacedSheetGoesAndClearsWhenTheWindowGoes)
{
    launchApp();
    home().showSourceSheet(NewSource::local);
    // A QPointer turns null when the dialog is deleted, which lets the test see that the old sheet
    // is really gone and not just hidden.
    QPointer<QDialog> first = home().sourceSheet();
    home().showSourceSheet(NewSource::proPresenter);
    drainEvents();
    EXPECT_FALSE(first);
    ASSERT_TRUE(home().sourceSheet());
    EXPECT_TRUE(model().editingSource());

    // The form's own Cancel dismisses it.
    auto *const cancel = home().sourceSheet()->findChild<QPushButton *>(u"cancelButton"_s);
    ASSERT_TRUE(cancel);
    cancel->click();
    drainEvents();
    EXPECT_FALSE(home().sourceSheet());
    EXPECT_FALSE(model().editingSource());

    home().showSourceSheet(NewSource::local);
    ASSERT_TRUE(model().editingSource());
    // Closed with the sheet still open, so the sheet goes down with its window and gets no
    // reject() of its own. The flag has to be cleared on this path too.
    window().close();
    drainEvents();
    EXPECT_FALSE(app->router().window(VeltraneMacApp::countdownsWindow));
    EXPECT_FALSE(model().editingSource());
}

TEST_F(Home, SourceMenusOpenTheEditSheetAndTheRemovalOfASource)
{
    seedSources({hall});
    launchApp();
    // Creates the widgets of the list's rows at once, so that the source's options button can be
    // found by name.
    home().countdownList().makeItemWidgets();
    auto *const options = find(u"source-options:"_s + uuidText(hall.id)).findChild<QMenu *>();
    ASSERT_TRUE(options);
    // The menu is never popped up here, so the signal that a popup would send is emitted by hand
    // before its actions are looked up.
    Q_EMIT options->aboutToShow();
    options->findChild<QAction *>(u"edit-source"_s)->trigger();
    auto *const sheet = qobject_cast<MacLocalSourceSetup *>(home().sourceSheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->form().provider(), SharedTimerProvider::proPresenter);
    closeSheet(*sheet);

    Q_EMIT options->aboutToShow();
    options->findChild<QAction *>(u"remove-source"_s)->trigger();
    ASSERT_TRUE(home().removalAlert());
    EXPECT_EQ(home().removalAlert()->text(), u"Remove Main Hall?"_s);
}

// With both flags false the case is a countdown that came from a source. At most one of them is
// set.
struct RemovalCase {
    const char *name;
    bool builtIn;
    bool source;
    QString title;
    QString message;
    QString button;
};

class HomeRemoval : public Home, public ::testing::WithParamInterface<RemovalCase> { };

const RemovalCase removalCases[] = {
    {"Source", false, true, u"Remove Main Hall?"_s,
        u"This removes the saved connection and its timers from this computer."_s, u"Remove Source"_s},
    {"BuiltInCountdown", true, false, u"Remove Break?"_s,
        u"This deletes the timer from this computer and stops sharing it."_s, u"Remove Timer"_s},
    {"SourceCountdown", false, false, u"Remove walk-in?"_s, u"You can restore it from the source’s options menu."_s,
        u"Remove Timer"_s},
};

TEST_P(HomeRemoval, AsksWithItsTextsAndRemovesOnlyWhenConfirmed)
{
    const RemovalCase &c = GetParam();
    launchWithHall();
    const QString breakID = saveBuiltIn(u"Break"_s);
    // Builds what the home is asked to remove: the source itself or a snapshot of one countdown.
    // It is called anew for each question, so the second one works on the state after the cancel.
    const auto removal = [&]() -> home::Removal {
        if (c.source)
            return hall;
        return *model().snapshotForTimer(c.builtIn ? breakID : walkIn(), clock.now());
    };
    // The counterpart for checking. The hall is the only saved source, so a count of one means it
    // is still there; a countdown is present as long as the model can give a snapshot of it.
    const auto present = [&] {
        if (c.source)
            return model().store().sources().size() == 1;
        return model().snapshotForTimer(c.builtIn ? breakID : walkIn(), clock.now()).has_value();
    };

    home().askRemoval(removal());
    QMessageBox *box = home().removalAlert();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), c.title);
    EXPECT_EQ(box->informativeText(), c.message);
    auto *const confirm = box->findChild<QPushButton *>(u"confirm-removal"_s);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), c.button);
    // The confirming button is a custom one with the destructive role, so it is found by its
    // object name, whereas Cancel is a standard button.
    EXPECT_EQ(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    ASSERT_TRUE(box->button(QMessageBox::Cancel));

    box->button(QMessageBox::Cancel)->click();
    drainEvents();
    EXPECT_FALSE(home().removalAlert());
    EXPECT_TRUE(present()) << "cancel changes nothing";

    // The first alert is gone after the cancel, so the question is asked again from the start and
    // this time confirmed.
    home().askRemoval(removal());
    home().removalAlert()->findChild<QPushButton *>(u"confirm-removal"_s)->click();
    drainEvents();
    EXPECT_FALSE(home().removalAlert());
    EXPECT_FALSE(present());
    EXPECT_EQ(home().managementError(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, HomeRemoval, ::testing::ValuesIn(removalCases),
    [](const auto &info) { return std::string(info.param.name); });

// The check has to happen at the confirmation and not only when the question is asked, since
// sending can begin while the alert is open.
TEST_F(Home, ARefusedRemovalShowsItsTextInTheDetailPaneUntilALaterRemovalSucceeds)
{
    launchWithHall();
    const QString breakID = saveBuiltIn(u"Break"_s);
    // Taken while the countdown is still removable. It is used later, when the same countdown is
    // on stage and its removal has to be refused.
    const WatchTimerSnapshot onStage = *model().snapshotForTimer(walkIn(), clock.now());
    // Asked before sending, confirmed while sending.
    home().askRemoval(hall);
    QPointer<QMessageBox> sourceBox = home().removalAlert();
    sendStageMessage();
    sourceBox->findChild<QPushButton *>(u"confirm-removal"_s)->click();
    drainEvents();
    EXPECT_EQ(home().managementError(), u"Could not remove this source."_s);
    EXPECT_TRUE(shown(names::managementError));
    EXPECT_EQ(text(names::managementError), u"Could not remove this source."_s);

    // The second refusal replaces the first text, so the pane shows the latest error and does not
    // collect them.
    home().askRemoval(onStage);
    home().removalAlert()->findChild<QPushButton *>(u"confirm-removal"_s)->click();
    drainEvents();
    EXPECT_EQ(text(names::managementError), u"Could not remove this timer."_s);
    EXPECT_TRUE(model().snapshotForTimer(walkIn(), clock.now()));

    // "Break" is not the countdown on stage, so it can be removed even while sending. That success
    // is what clears the error left by the two refusals.
    home().askRemoval(*model().snapshotForTimer(breakID, clock.now()));
    home().removalAlert()->findChild<QPushButton *>(u"confirm-removal"_s)->click();
    drainEvents();
    EXPECT_EQ(home().managementError(), std::nullopt);
    EXPECT_FALSE(shown(names::managementError));
    runCoroutine(model().stopSending());
}

TEST_F(Home, EditorsStartFromTheCountdownAndSaveThroughTheModel)
{
    launchWithHall();
    // Create: two minutes, and the new countdown becomes the selected one.
    find<QToolButton>(u"timer-source-menu"_s).menu()->findChild<QAction *>(u"create-timer"_s)->trigger();
    QDialog *editor = home().localEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->findChild<QLineEdit *>(names::editorName)->text(), QString());
    EXPECT_EQ(editor->findChild<QLineEdit *>(names::editorMinutes)->text(), u"2"_s);
    EXPECT_EQ(editor->findChild<QLineEdit *>(names::editorSeconds)->text(), u"0"_s);
    typeInto(*editor->findChild<QLineEdit *>(names::editorName), u"Break"_s);
    editor->findChild<QPushButton *>(names::editorSave)->click();
    drainEvents();
    EXPECT_FALSE(home().localEditor());
    ASSERT_EQ(model().localTimers().timers().size(), 1);
    const MacLocalTimer created = model().localTimers().timers().first();
    EXPECT_EQ(created.duration, 120);
    // A countdown's ID is its source's ID and its own, joined by a colon. Built-in countdowns
    // share one fixed source ID.
    const QString breakID = uuidText(MacLocalTimers::sourceID) + u':' + uuidText(created.id);
    EXPECT_EQ(model().selected(), breakID);

    // Edit from the row menu: the built-in editor with its name and length.
    model().localTimers().save(created.id, u"Break"_s, 95);
    drainEvents();
    QMenu *const rowMenu = home().countdownList().makeRowMenu(breakID);
    rowMenu->findChild<QAction *>(u"edit-timer"_s)->trigger();
    // The caller owns the row menu. It is deleted before the editor is used, which shows that the
    // editor does not depend on the menu that opened it.
    delete rowMenu;
    editor = home().localEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->findChild<QLineEdit *>(names::editorName)->text(), u"Break"_s);
    EXPECT_EQ(editor->findChild<QLineEdit *>(names::editorMinutes)->text(), u"1"_s);
    EXPECT_EQ(editor->findChild<QLineEdit *>(names::editorSeconds)->text(), u"35"_s);
    closeSheet(*editor);

    // Rename a source countdown: the stored custom name, else empty.
    home().showRenameSheet(*model().snapshotForTimer(walkIn(), clock.now()));
    ASSERT_TRUE(home().renameSheet());
    EXPECT_EQ(home().renameSheet()->findChild<QLineEdit *>(names::editorName)->text(), QString());
    typeInto(*home().renameSheet()->findChild<QLineEdit *>(names::editorName), u"Doors"_s);
    home().renameSheet()->findChild<QPushButton *>(names::editorSave)->click();
    drainEvents();
    EXPECT_FALSE(home().renameSheet());
    home().showRenameSheet(*model().snapshotForTimer(walkIn(), clock.now()));
    EXPECT_EQ(home().renameSheet()->findChild<QLineEdit *>(names::editorName)->text(), u"Doors"_s);
    closeSheet(*home().renameSheet());
}

TEST_F(Home, SavesOfTheCountdownOnStageAreRefusedAndTheSheetStays)
{
    launchWithHall();
    const QString breakID = saveBuiltIn(u"Break"_s);
    // A copy from before the sending, handed to the editor later just as a row would hand over its
    // countdown.
    const MacLocalTimer timer = *model().localTimers().timer(breakID);

    // A source countdown on stage: the rename sheet.
    sendStageMessage();
    home().showRenameSheet(*model().snapshotForTimer(walkIn(), clock.now()));
    auto *const rename = qobject_cast<MacCountdownEditor *>(home().renameSheet());
    ASSERT_TRUE(rename);
    typeInto(*rename->findChild<QLineEdit *>(names::editorName), u"Doors"_s);
    rename->findChild<QPushButton *>(names::editorSave)->click();
    drainEvents();
    // A refusal has to leave three things: the failure marked on the sheet, the sheet still open
    // with what was typed, and no stored name.
    EXPECT_TRUE(rename->saveFailed());
    EXPECT_TRUE(home().renameSheet());
    EXPECT_EQ(home::storedName(model().store(), walkIn()), QString());
    closeSheet(*rename);
    // Stopped before the second half, so that the built-in countdown can be selected and sent in
    // its turn.
    runCoroutine(model().stopSending());

    // A built-in countdown on stage: its editor.
    model().selectTimer(breakID);
    sendStageMessage();
    home().showLocalEditor(timer);
    auto *const editor = qobject_cast<MacLocalTimerEditor *>(home().localEditor());
    ASSERT_TRUE(editor);
    typeInto(*editor->findChild<QLineEdit *>(names::editorMinutes), u"9"_s);
    editor->findChild<QPushButton *>(names::editorSave)->click();
    drainEvents();
    EXPECT_TRUE(editor->saveFailed());
    // Nine minutes would be 540 seconds. The length is still the 300 that saveBuiltIn() gave it,
    // so nothing was written before the refusal.
    EXPECT_EQ(model().localTimers().timer(breakID)->duration, 300);
    closeSheet(*editor);
    runCoroutine(model().stopSending());
}

// One look: the sheets and the alert of the window, its menus and its scroll bars draw with the
// dark palette, and every sheet is a window-modal dialog of the main window (kept above it by
// the window manager) without minimise or maximise buttons.
TEST_F(Home, SheetsMenusAndScrollBarsShareTheDarkPaletteAndStayOnTheWindow)
{
    launchWithHall();
    const QPalette dark = look::darkPalette();
    // The detail column darkens its own background further.
    const auto isDark = [&dark](const QWidget &widget) {
        for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Button, QPalette::Text, QPalette::ButtonText})
            if (widget.palette().color(role) != dark.color(role))
                return false;
        return widget.palette().color(QPalette::Window).lightness() <= dark.color(QPalette::Window).lightness();
    };
    const std::optional<WatchTimerSnapshot> snapshot = model().snapshotForTimer(walkIn(), clock.now());
    ASSERT_TRUE(snapshot);
    // All five are open together, so each has to be kept separately by the home and opening one
    // must not close another.
    home().showLocalEditor(std::nullopt);
    home().showRenameSheet(*snapshot);
    home().showBroadcastSheet();
    home().showSourceSheet(VeltraneMacHome::NewSource::local);
    home().askRemoval(*snapshot);
    drainEvents();
    // The pointers are collected before the loop closes the first sheet, so closing one must leave
    // the others alive.
    for (QDialog *const sheet : {home().localEditor(), home().renameSheet(), home().broadcastSheet(),
             home().sourceSheet(), static_cast<QDialog *>(home().removalAlert())}) {
        ASSERT_TRUE(sheet);
        SCOPED_TRACE(sheet->objectName().toStdString());
        EXPECT_TRUE(isDark(*sheet));
        ASSERT_TRUE(sheet->parentWidget());
        // Compares windows and not direct parents, since a sheet may hang on any widget inside the
        // main window.
        EXPECT_EQ(sheet->parentWidget()->window(), &window());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->windowType(), Qt::Dialog);
        EXPECT_FALSE(sheet->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        closeSheet(*sheet);
    }
    EXPECT_TRUE(isDark(*find<QToolButton>(u"timer-source-menu"_s).menu()));
    EXPECT_TRUE(isDark(*find<QToolButton>(names::timerOptions).menu()));
    EXPECT_TRUE(isDark(*find<QScrollArea>(u"detail-scroll"_s).verticalScrollBar()));
}

// Every control that takes the keyboard marks its focus visibly in the dark palette: its picture
// with the focus differs from its picture without it along a line of strongly changed pixels
// (a ring), not in a shade.
class HomeFocusRing : public Home {
protected:
    // A widget gets the keyboard focus only in an active window, and activation arrives later
    // through the event loop, so the test waits for it.
    void activate()
    {
        window().show();
        window().activateWindow();
        ASSERT_TRUE(processEventsUntil([this] { return window().isActiveWindow(); }));
    }

    // Counts the pixels whose red, green and blue differences add up to at least 96. A change of
    // 32 in each channel counts and one of 30 (90 in all) does not, which keeps a slight change of
    // shade out. Both pictures must have the same size, because the second is read at the first
    // one's coordinates.
    static qsizetype changedPixels(const QImage &before, const QImage &after)
    {
        qsizetype changed = 0;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x) {
                const QColor a = before.pixelColor(x, y);
                const QColor b = after.pixelColor(x, y);
                changed += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue())
                    >= 96;
            }
        return changed;
    }

    // The names of the shown, enabled controls under `root` that Tab reaches and that draw no
    // such ring.
    QStringList controlsWithoutARing(QWidget &root)
    {
        QStringList without;
        for (QWidget *control : root.findChildren<QWidget *>()) {
            // Controls with a focus proxy are skipped because they hand the focus on to another
            // widget and would never report having it themselves.
            if (!(control->focusPolicy() & Qt::TabFocus) || !control->isVisible() || !control->isEnabled()
                || control->focusProxy())
                continue;
            // Moves the focus away first, since the control may already hold it and the plain
            // picture would then show the ring too.
            root.setFocus(Qt::OtherFocusReason);
            drainEvents();
            const QImage plain = control->grab().toImage();
            // As Tab leaves it: styles mark the focus only after a move by the keyboard.
            control->setFocus(Qt::TabFocusReason);
            window().setAttribute(Qt::WA_KeyboardFocusChange);
            drainEvents();
            EXPECT_TRUE(control->hasFocus()) << control->objectName().toStdString();
            const QImage focused = control->grab().toImage();
            // The threshold is half the outline. For a control of 100 by 30 it is 130 pixels: a
            // ring one pixel wide changes about 256 and passes, while a single line under the
            // control changes 100 and is reported.
            if (changedPixels(plain, focused) < control->width() + control->height())
                without.append(control->objectName() + u' ' + QString::fromLatin1(control->metaObject()->className()));
        }
        return without;
    }
};

TEST_F(HomeFocusRing, OnEveryControlOfTheDetailPane)
{
    launchWithHall();
    activate();
    // Comparing with an empty list makes a failure print the name and class of each control at
    // fault, not just that there was one.
    EXPECT_EQ(controlsWithoutARing(find(names::pane)), QStringList());
}

TEST_F(HomeFocusRing, OnTheEmptyStatesButtons)
{
    launchApp();
    activate();
    ASSERT_TRUE(showsEmptyState());
    EXPECT_EQ(controlsWithoutARing(find(u"empty-state"_s)), QStringList());
}

// The whole log is compared after each step, so a missing entry and an extra one both fail. The
// steps build on each other and can't be reordered.
TEST_F(Home, TheSearchFollowsTheWindow)
{
    // Stored before the launch, because the window starts its first search as soon as it is shown.
    defaults.setString(VeltraneMacModel::Keys::port, u"50001"_s);
    launchApp();
    EXPECT_EQ(discoveryLog, QStringList {u"start 50001"_s}) << "refreshed when first shown";
    discoveryLog.clear();

    // Sends the activation events directly, so the result doesn't depend on what the desktop's
    // window manager does with the focus.
    const auto send = [this](QEvent::Type type) {
        QEvent event(type);
        QCoreApplication::sendEvent(&window(), &event);
        drainEvents();
    };
    send(QEvent::WindowDeactivate);
    EXPECT_EQ(discoveryLog, QStringList {}) << "losing the focus does nothing";
    send(QEvent::WindowActivate);
    EXPECT_EQ(discoveryLog, QStringList {}) << "a search runs already";

    window().setWindowState(Qt::WindowMinimized);
    drainEvents();
    EXPECT_EQ(discoveryLog, QStringList {u"stop"_s}) << "minimised";
    // Restoring and activating are checked together: one new start may follow from the two, not
    // one from each.
    window().setWindowState(Qt::WindowNoState);
    send(QEvent::WindowActivate);
    EXPECT_EQ(discoveryLog, (QStringList {u"stop"_s, u"start 50001"_s})) << "active again";

    // Hiding must stop the search just as minimising does, and the next activation starts it again
    // with the same port.
    window().hide();
    drainEvents();
    window().show();
    send(QEvent::WindowActivate);
    EXPECT_EQ(discoveryLog, (QStringList {u"stop"_s, u"start 50001"_s, u"stop"_s, u"start 50001"_s}))
        << "hidden, then active again";

    discoveryLog.clear();
    window().close();
    drainEvents();
    EXPECT_EQ(discoveryLog, QStringList {u"stop"_s}) << "closed";
}

struct PortCase {
    const char *name;
    QString port;
    QString logged;
};

class HomeStagePort : public Home, public ::testing::WithParamInterface<PortCase> { };

// Text that is no number, or a number too large to hold, leads to a search without a port, not to
// a wrong one. A leading plus is accepted, so "+7" searches with 7.
const PortCase portCases[] = {
    {"Decimal", u"50001"_s, u"start 50001"_s},
    {"Empty", u""_s, u"start none"_s},
    {"NotANumber", u"abc"_s, u"start none"_s},
    {"Plus", u"+7"_s, u"start 7"_s},
    {"Overflow", u"99999999999999999999"_s, u"start none"_s},
};

TEST_P(HomeStagePort, GoesToDiscoveryAndTheForms)
{
    defaults.setString(VeltraneMacModel::Keys::port, GetParam().port);
    launchApp();
    // The model keeps the text as it was stored, even when it can't be read as a port. Only what
    // the search receives is converted.
    ASSERT_EQ(model().port(), GetParam().port);
    EXPECT_EQ(discoveryLog, QStringList {GetParam().logged});
    home().showSourceSheet(NewSource::proPresenter);
    auto *const sheet = qobject_cast<MacLocalSourceSetup *>(home().sourceSheet());
    ASSERT_TRUE(sheet);
    // Cleared after the sheet has opened, so the entry below comes from the form's own search
    // alone.
    discoveryLog.clear();
    sheet->form().searchAgain();
    EXPECT_EQ(discoveryLog, QStringList {GetParam().logged}) << "the form's search has the same port";
}

INSTANTIATE_TEST_SUITE_P(Texts, HomeStagePort, ::testing::ValuesIn(portCases),
    [](const auto &info) { return std::string(info.param.name); });

// Closing destroys the window and does not hide it, so the tray has to build a new one with a new
// search, and must only do so when none exists.
TEST_F(Home, TheTraysOpenVeltraneBringsAClosedMainWindowBack)
{
    launchApp();
    QPointer<QWidget> first = &window();
    window().close();
    drainEvents();
    EXPECT_FALSE(first) << "a closed window is gone";
    EXPECT_FALSE(app->router().window(VeltraneMacApp::countdownsWindow));

    openTrayMenu();
    trayAction(u"openVeltrane"_s)->trigger();
    drainEvents();
    ASSERT_TRUE(app->router().window(VeltraneMacApp::countdownsWindow));
    EXPECT_TRUE(window().isVisible());
    // The second trigger finds the window already open. It has to bring up that one, which the
    // count below proves.
    trayAction(u"openVeltrane"_s)->trigger();
    drainEvents();
    // Counts by object name among the visible top-level widgets, because the router's lookup alone
    // would not reveal a duplicate.
    int mainWindows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        mainWindows += widget->objectName() == VeltraneMacApp::countdownsWindow && widget->isVisible();
    EXPECT_EQ(mainWindows, 1);
    // One start for each of the two windows. The second trigger adds none, as it made no window.
    // The port is not set in this test, so it relies on 50001 being what the app starts with.
    EXPECT_EQ(discoveryLog.count(u"start 50001"_s), 2) << "the new window has its own search";
}

} // namespace
