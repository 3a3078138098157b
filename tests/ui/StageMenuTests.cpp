// The tray menu: its rows and marks in each state of the model, and what its items do.
#include "tests/ui/AppFixture.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "platform/UUIDText.h"
#include "tests/support/FakeProPresenter.h"
#include "tests/support/RunCoroutine.h"
#include "tests/ui/ExportedTrayMenu.h"

#include <QPointer>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using State = StageMessagePublisher::State;

class StageMenu : public AppFixture {
public:
    using AppFixture::launchApp;

    // In library order; Chapel's id sorts first, so the store lists its countdowns first.
    SharedTimerSource hall = named(makeSource(SharedTimerProvider::proPresenter, u"192.168.77.5"_s, u"Main Hall"_s),
        u"{f0000000-0000-4000-8000-000000000001}"_s);
    SharedTimerSource chapel = named(makeSource(SharedTimerProvider::proPresenter, u"192.168.77.6"_s, u"Chapel"_s),
        u"{00000000-0000-4000-8000-000000000002}"_s);
    SharedTimerSource silent = named(makeSource(SharedTimerProvider::proPresenter, u"192.168.77.7"_s, u"Lobby"_s),
        u"{80000000-0000-4000-8000-000000000003}"_s);
    FakeProPresenter proPresenter;

    static SharedTimerSource named(SharedTimerSource source, const QString &id)
    {
        source.id = QUuid::fromString(id);
        return source;
    }

    QString id(const SharedTimerSource &source, const QString &timerID) const { return countdownID(source, timerID); }

    // Launched with the three sources saved; Hall reports "walk-in" and "sermon", Chapel
    // "prayer", Lobby nothing; "walk-in" selected.
    VeltraneMacModel &launchWithSources(MacStageOutput mode = MacStageOutput::stageMessage)
    {
        seedSources({hall, chapel, silent});
        defaults.setString(VeltraneMacModel::Keys::output, rawValue(mode));
        defaults.setBoolean(VeltraneMacModel::Keys::followSlideCues, false);
        launchApp();
        VeltraneMacModel &m = delegate->getModel();
        connections.latest(hall.id)->deliver({makeReading(hall.id, u"walk-in"_s, 300, clock.now()),
            makeReading(hall.id, u"sermon"_s, 600, clock.now())});
        deliver(chapel, u"prayer"_s);
        m.setSelected(id(hall, u"walk-in"_s));
        m.setPort(QString::number(proPresenter.port()));
        return m;
    }

    // The rows between the status lines and the first divider.
    QStringList countdownRows()
    {
        drainEvents();
        QStringList lines = describe(trayMenu());
        lines = lines.mid(0, lines.indexOf(u"---"_s));
        lines.removeFirst(); // the status line
        return lines;
    }
};

// The steps that bring the application into a state of the menu.
class StageMenuSteps : public StageMenu {
public:
    std::optional<QCoro::Task<void>> pendingSend;

    void TearDown() override
    {
        if (pendingSend) {
            proPresenter.releaseAnswers();
            runCoroutine(std::move(*pendingSend));
        }
        StageMenu::TearDown();
    }

    void sendStageMessage()
    {
        VeltraneMacModel &m = delegate->getModel();
        runCoroutine(m.sendToStage());
        ASSERT_EQ(m.output().state(), State::sending);
    }
    void stopSending()
    {
        VeltraneMacModel &m = delegate->getModel();
        m.stopSending();
        ASSERT_TRUE(processEventsUntil([&] { return m.output().state() == State::stopped; }));
    }
    void startChecking()
    {
        VeltraneMacModel &m = delegate->getModel();
        proPresenter.holdAnswers();
        pendingSend = m.sendToStage();
        ASSERT_TRUE(processEventsUntil([&] { return m.output().state() == State::checking; }));
        // The state is set by the call; its signals reach the windows a turn later.
        drainEvents();
    }
    void sendHTML()
    {
        VeltraneMacModel &m = delegate->getModel();
        stageOverlay().setReady(true);
        runCoroutine(m.sendToStage());
        ASSERT_TRUE(m.htmlSending());
    }
    void chapelFails()
    {
        connections.latest(chapel.id)->fail(SharedTimerError(SharedTimerError::connection));
        drainEvents();
        ASSERT_FALSE(delegate->getModel().hasCurrentReading(id(chapel, u"prayer"_s)));
    }
    void addBuiltIn(const QString &name) { delegate->getModel().localTimers().save(std::nullopt, name, 300); }
    void select(const SharedTimerSource &source, const QString &timerID)
    {
        delegate->getModel().selectTimer(id(source, timerID));
    }
    // The publisher's next tick, which presents `timerID` of the hall.
    void presentHall(const QString &timerID)
    {
        VeltraneMacModel &m = delegate->getModel();
        clock.advance(Duration(0.5));
        ASSERT_TRUE(processEventsUntil([&] { return m.output().presentedTimerID() == id(hall, timerID); }));
    }
};

class StageMenuState;

// One state of the application and the countdown rows the menu shows in it.
struct MenuState {
    const char *name;
    std::function<void(StageMenuState &)> setUp;
    QStringList rows;
};

void PrintTo(const MenuState &state, std::ostream *out)
{
    *out << state.name;
}

class StageMenuState : public StageMenuSteps, public ::testing::WithParamInterface<MenuState> { };

const MenuState menuStates[] = {
    {"NoCountdowns", [](StageMenuState &t) { t.launchApp(); }, {u"No countdowns available (off)"_s}},
    {"OnlyBuiltIn",
        [](StageMenuState &t) {
            t.launchApp();
            t.addBuiltIn(u"Break"_s);
            t.addBuiltIn(u"Q&A"_s);
        },
        {u"[Built-in Timers]"_s, u"Break"_s, u"Q&A"_s}},
    {"SourcesInLibraryOrderWhateverTheSnapshotOrder",
        [](StageMenuState &t) {
            t.launchWithSources();
            t.addBuiltIn(u"Break"_s);
        },
        {u"[Built-in Timers]"_s, u"Break"_s, u"[Main Hall]"_s, u"sermon"_s, u"* walk-in"_s, u"[Chapel]"_s,
            u"prayer"_s}},
    {"StageMessageSendingMarksThePresentedNotTheSelected",
        [](StageMenuState &t) {
            t.launchWithSources();
            t.sendStageMessage();
            t.select(t.hall, u"sermon"_s);
        },
        {u"[Main Hall]"_s, u"sermon"_s, u"* walk-in"_s, u"[Chapel]"_s, u"prayer"_s}},
    {"StageMessageSendingMarkMovesWhenPresented",
        [](StageMenuState &t) {
            t.launchWithSources();
            t.sendStageMessage();
            t.select(t.hall, u"sermon"_s);
            t.presentHall(u"sermon"_s);
        },
        {u"[Main Hall]"_s, u"* sermon"_s, u"walk-in"_s, u"[Chapel]"_s, u"prayer"_s}},
    {"HTMLSendingMarksTheSelected",
        [](StageMenuState &t) {
            t.launchWithSources(MacStageOutput::html);
            t.sendHTML();
            t.select(t.chapel, u"prayer"_s);
        },
        {u"[Main Hall]"_s, u"sermon"_s, u"walk-in"_s, u"[Chapel]"_s, u"* prayer"_s}},
    {"CheckingTurnsEveryRowOff",
        [](StageMenuState &t) {
            t.launchWithSources();
            t.addBuiltIn(u"Break"_s);
            t.startChecking();
        },
        {u"[Built-in Timers]"_s, u"Break (off)"_s, u"[Main Hall]"_s, u"sermon (off)"_s, u"* walk-in (off)"_s,
            u"[Chapel]"_s, u"prayer (off)"_s}},
    {"SendingTurnsARowWithoutACurrentReadingOff",
        [](StageMenuState &t) {
            t.launchWithSources();
            t.sendStageMessage();
            t.chapelFails();
        },
        {u"[Main Hall]"_s, u"sermon"_s, u"* walk-in"_s, u"[Chapel]"_s, u"prayer (off)"_s}},
    {"ARefusedSwitchShowsItsLine",
        [](StageMenuState &t) {
            t.launchWithSources();
            t.sendStageMessage();
            t.chapelFails();
            t.select(t.chapel, u"prayer"_s);
        },
        {VeltraneMacModel::noCurrentReadingText + u" (off)"_s, u"[Main Hall]"_s, u"sermon"_s, u"* walk-in"_s,
            u"[Chapel]"_s, u"prayer (off)"_s}},
};

TEST_P(StageMenuState, ShowsItsRows)
{
    GetParam().setUp(*this);
    EXPECT_EQ(countdownRows(), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(States, StageMenuState, ::testing::ValuesIn(menuStates),
    [](const ::testing::TestParamInfo<MenuState> &info) { return std::string(info.param.name); });

TEST_F(StageMenu, TheItemsComeInOrderAndDoWhatTheySay)
{
    VeltraneMacModel &m = launchWithSources();
    const QStringList lines = openTrayMenu();
    EXPECT_EQ(lines,
        (QStringList {m.stageStatusText() + u" (off)"_s, u"[Main Hall]"_s, u"sermon"_s, u"* walk-in"_s, u"[Chapel]"_s,
            u"prayer"_s, u"---"_s, u"Send to Stage"_s, u"Open Veltrane"_s, u"---"_s, u"Orvane >"_s,
            u"havrel.example.invalid"_s, u"---"_s, u"Quit Veltrane"_s}));
    const QMenu *orvane = trayMenu().findChild<QMenu *>(u"orvaneMenu"_s);
    ASSERT_TRUE(orvane);
    EXPECT_EQ(describe(*orvane), (QStringList {u"Drovik"_s, u"Sorvy"_s}));

    trayAction(u"countdown:"_s + id(hall, u"sermon"_s))->trigger();
    EXPECT_EQ(m.selected(), id(hall, u"sermon"_s));

    trayAction(u"havrel"_s)->trigger();
    orvane->actions().first()->trigger();
    EXPECT_EQ(links.opened,
        (QList<QUrl> {QUrl(u"https://havrel.example.invalid"_s), QUrl(u"https://drovik.example.invalid"_s)}));

    // The action is deleted by the rebuild its own change causes: only on the next turn.
    trayAction(u"sendToStage"_s)->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return m.output().state() == State::sending; }));
    drainEvents();
    trayAction(u"stopSending"_s)->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return m.output().state() == State::stopped; }));

    trayAction(u"quit"_s)->trigger();
    EXPECT_TRUE(delegate->isTerminating());
    ASSERT_TRUE(waitForTermination());
}

// A click flips a checkable row's check mark; the mark is the model's again afterwards, whether
// the click changed the selection or not.
TEST_F(StageMenu, AClickOnTheMarkedRowLeavesItMarked)
{
    VeltraneMacModel &m = launchWithSources();
    openTrayMenu();
    QAction *const walkIn = trayAction(u"countdown:"_s + id(hall, u"walk-in"_s));
    ASSERT_TRUE(walkIn->isChecked());
    walkIn->trigger();
    EXPECT_EQ(m.selected(), id(hall, u"walk-in"_s));
    EXPECT_EQ(
        countdownRows(), (QStringList {u"[Main Hall]"_s, u"sermon"_s, u"* walk-in"_s, u"[Chapel]"_s, u"prayer"_s}));

    trayAction(u"countdown:"_s + id(chapel, u"prayer"_s))->trigger();
    EXPECT_EQ(
        countdownRows(), (QStringList {u"[Main Hall]"_s, u"sermon"_s, u"walk-in"_s, u"[Chapel]"_s, u"* prayer"_s}));
}

// A change updates the items in place: a row, a header and the fixed items keep their item while
// they are listed; a new countdown gets its row in library order, and a row gone is removed.
TEST_F(StageMenu, AChangeUpdatesTheItemsInPlace)
{
    launchWithSources();
    openTrayMenu();
    const QPointer<QAction> sermon = trayAction(u"countdown:"_s + id(hall, u"sermon"_s));
    const QPointer<QAction> hallHeader = trayAction(u"section:"_s + uuidText(hall.id));
    const QPointer<QAction> status = trayAction(u"stageStatus"_s);
    const QPointer<QAction> prayer = trayAction(u"countdown:"_s + id(chapel, u"prayer"_s));
    ASSERT_TRUE(sermon && hallHeader && status && prayer);

    connections.latest(hall.id)->deliver({makeReading(hall.id, u"walk-in"_s, 300, clock.now()),
        makeReading(hall.id, u"sermon"_s, 600, clock.now()), makeReading(hall.id, u"benediction"_s, 60, clock.now())});
    ASSERT_TRUE(runCoroutine(delegate->getModel().store().removeSource(chapel.id)));
    EXPECT_EQ(countdownRows(), (QStringList {u"[Main Hall]"_s, u"benediction"_s, u"sermon"_s, u"* walk-in"_s}));
    for (const QPointer<QAction> &kept : {sermon, hallHeader, status}) {
        ASSERT_TRUE(kept);
        EXPECT_TRUE(trayMenu().actions().contains(kept.data())) << kept->objectName().toStdString();
    }
    EXPECT_FALSE(prayer && trayMenu().actions().contains(prayer.data()));
    EXPECT_FALSE(trayAction(u"section:"_s + uuidText(chapel.id)));
}

// The menu as a StatusNotifier host draws it: exported over D-Bus by Qt's tray, read back by a
// host that keeps its own copy. Whatever the host, only the marked row carries a check mark: the
// countdown on stage while sending, else the selected one.
class ExportedMenu : public StageMenuSteps {
public:
    std::optional<StatusNotifierWatcherStandIn> watcher;
    std::optional<ExportedTrayMenu> exported;

    void TearDown() override
    {
        // Off the bus before the menu goes with the application.
        exported.reset();
        watcher.reset();
        StageMenuSteps::TearDown();
    }

    // Exports the tray menu and opens it once in a host of the kind `host`.
    void exportMenu(MenuHost host)
    {
        watcher.emplace();
        ASSERT_TRUE(watcher->isServing());
        exported.emplace(trayMenu(), *watcher, host);
        ASSERT_TRUE(exported->isExported());
        ASSERT_FALSE(exported->open().isEmpty());
    }

    // The rows between the status lines and the first divider of a host's lines.
    static QStringList countdownRows(QStringList lines)
    {
        lines = lines.mid(0, lines.indexOf(u"---"_s));
        if (!lines.isEmpty())
            lines.removeFirst(); // the status line
        return lines;
    }
    QStringList shownRows()
    {
        drainEvents();
        return countdownRows(exported->shown());
    }
    QStringList openedRows() { return countdownRows(exported->open()); }

    // The user opens the menu and clicks the row titled `title`.
    void click(const QString &title)
    {
        exported->open();
        const int row = exported->idOf(title);
        ASSERT_NE(row, 0) << title.toStdString();
        ASSERT_TRUE(exported->click(row));
        drainEvents();
    }
};

class ExportedStageMenu;

struct ExportedCase {
    const char *name;
    std::function<void(ExportedStageMenu &)> steps;
    // The countdown rows afterwards, both in the host's copy while the menu stays open and when
    // it opens again.
    QStringList rows;
};

class ExportedStageMenu : public ExportedMenu,
                          public ::testing::WithParamInterface<std::tuple<ExportedCase, MenuHost>> { };

void PrintTo(const ExportedCase &exportedCase, std::ostream *out)
{
    *out << exportedCase.name;
}

const ExportedCase exportedCases[] = {
    {"NothingSendingMarksTheSelected", [](ExportedStageMenu &) {},
        {u"Main Hall (off)"_s, u"sermon"_s, u"* walk-in"_s, u"Chapel (off)"_s, u"prayer"_s}},
    {"ClickingThroughTheRowsMarksOnlyTheLastClicked",
        [](ExportedStageMenu &t) {
            t.click(u"sermon"_s);
            t.click(u"prayer"_s);
            t.click(u"walk-in"_s);
            t.click(u"sermon"_s);
        },
        {u"Main Hall (off)"_s, u"* sermon"_s, u"walk-in"_s, u"Chapel (off)"_s, u"prayer"_s}},
    {"AClickOnTheMarkedRowLeavesItMarked", [](ExportedStageMenu &t) { t.click(u"walk-in"_s); },
        {u"Main Hall (off)"_s, u"sermon"_s, u"* walk-in"_s, u"Chapel (off)"_s, u"prayer"_s}},
    // The selection changes elsewhere (the main window) while the menu stays open.
    {"TheMarkFollowsASelectionMadeElsewhere",
        [](ExportedStageMenu &t) {
            t.select(t.chapel, u"prayer"_s);
            EXPECT_EQ(t.shownRows(),
                (QStringList {u"Main Hall (off)"_s, u"sermon"_s, u"walk-in"_s, u"Chapel (off)"_s, u"* prayer"_s}));
            t.select(t.hall, u"sermon"_s);
        },
        {u"Main Hall (off)"_s, u"* sermon"_s, u"walk-in"_s, u"Chapel (off)"_s, u"prayer"_s}},
    {"SendingMarksTheCountdownOnStage",
        [](ExportedStageMenu &t) {
            t.sendStageMessage();
            t.click(u"sermon"_s);
            EXPECT_EQ(t.shownRows(),
                (QStringList {u"Main Hall (off)"_s, u"sermon"_s, u"* walk-in"_s, u"Chapel (off)"_s, u"prayer"_s}));
            t.presentHall(u"sermon"_s);
        },
        {u"Main Hall (off)"_s, u"* sermon"_s, u"walk-in"_s, u"Chapel (off)"_s, u"prayer"_s}},
    {"StoppingMarksTheSelectedAgain",
        [](ExportedStageMenu &t) {
            t.sendStageMessage();
            t.click(u"prayer"_s);
            t.stopSending();
        },
        {u"Main Hall (off)"_s, u"sermon"_s, u"walk-in"_s, u"Chapel (off)"_s, u"* prayer"_s}},
};

TEST_P(ExportedStageMenu, OnlyTheMarkedRowHasACheckMark)
{
    const auto &[exportedCase, host] = GetParam();
    launchWithSources();
    exportMenu(host);
    exportedCase.steps(*this);
    EXPECT_EQ(shownRows(), exportedCase.rows);
    EXPECT_EQ(openedRows(), exportedCase.rows);
}

std::string exportedCaseName(const ::testing::TestParamInfo<std::tuple<ExportedCase, MenuHost>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + menuHostName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(CasesAndHosts, ExportedStageMenu,
    ::testing::Combine(::testing::ValuesIn(exportedCases),
        ::testing::Values(MenuHost::readsAnew, MenuHost::followsSignals, MenuHost::keepsWhatItSaw)),
    exportedCaseName);

// A host keeps its items while the menu changes around them: only the rows the mark leaves or
// reaches are new items, and a new countdown's row goes in without the others being put in again.
TEST_F(ExportedMenu, AChangeKeepsTheOtherItemsOnTheBus)
{
    launchWithSources();
    exportMenu(MenuHost::followsSignals);
    const QStringList kept {u"Main Hall"_s, u"Chapel"_s, u"prayer"_s, u"Send to Stage"_s, u"Open Veltrane"_s};
    const auto ids = [&](const QStringList &titles) {
        QList<int> found;
        for (const QString &title : titles)
            found.append(exported->idOf(title));
        return found;
    };
    const QList<int> keptIDs = ids(kept);
    ASSERT_FALSE(keptIDs.contains(0));
    const QList<int> markedIDs = ids({u"walk-in"_s, u"sermon"_s});

    select(hall, u"sermon"_s);
    EXPECT_EQ(
        shownRows(), (QStringList {u"Main Hall (off)"_s, u"* sermon"_s, u"walk-in"_s, u"Chapel (off)"_s, u"prayer"_s}));
    EXPECT_EQ(ids(kept), keptIDs);
    for (const int id : ids({u"walk-in"_s, u"sermon"_s}))
        EXPECT_FALSE(markedIDs.contains(id));

    const QList<int> rowIDs = ids({u"walk-in"_s, u"sermon"_s});
    connections.latest(hall.id)->deliver({makeReading(hall.id, u"walk-in"_s, 300, clock.now()),
        makeReading(hall.id, u"sermon"_s, 600, clock.now()), makeReading(hall.id, u"benediction"_s, 60, clock.now())});
    EXPECT_EQ(shownRows(),
        (QStringList {
            u"Main Hall (off)"_s, u"benediction"_s, u"* sermon"_s, u"walk-in"_s, u"Chapel (off)"_s, u"prayer"_s}));
    EXPECT_EQ(ids(kept), keptIDs);
    EXPECT_EQ(ids({u"walk-in"_s, u"sermon"_s}), rowIDs);
}

} // namespace
