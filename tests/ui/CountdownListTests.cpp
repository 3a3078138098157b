// The sidebar list: its sections, the status item of a source without countdowns, the selection
// bound to the model and brought into view, the stage mark, the keys, the wheel at the list's
// ends, and which menu items stage busy and checking disable.
#include "tests/ui/CountdownListFixture.h"
#include "tests/ui/ShowsWhole.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/ui/CountdownRowDelegate.h"
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/VeltraneMacHome.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <qpa/qwindowsysteminterface.h>

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class CountdownList : public CountdownListFixture { };

TEST_F(CountdownList, SectionsRowsAndTheStatusItemOfASourceWithoutCountdowns)
{
    seedSources({hall, quiet});
    launchApp();
    makeList();
    EXPECT_EQ(describeList(),
        (QStringList {u"[Main Hall]"_s, u"  status: Connecting | Reconnect | Source Options"_s, u"[Quiet Room]"_s,
            u"  status: Connecting | Reconnect | Source Options"_s}))
        << "no built-in section without built-in countdowns";

    deliver(hall, u"walk-in"_s);
    ASSERT_TRUE(model().localTimers().save(std::nullopt, u"Break"_s, 300));
    drainEvents();
    EXPECT_EQ(describeList(),
        (QStringList {u"[Built-in Timers]"_s, u"  Break / Remaining"_s, u"[Main Hall]"_s, u"  walk-in / Remaining"_s,
            u"[Quiet Room]"_s, u"  status: Connecting | Reconnect | Source Options"_s}));
    EXPECT_EQ(list->findChild<QToolButton *>("source-options:"_L1 + uuidText(quiet.id))->accessibleName(),
        u"Options for Quiet Room"_s);

    ASSERT_TRUE(model().removeCountdown(walkIn()));
    drainEvents();
    EXPECT_EQ(describeList().mid(2, 2),
        (QStringList {u"[Main Hall]"_s, u"  status: Restore Removed Timers | Source Options"_s}))
        << "all countdowns removed";
    EXPECT_EQ(sourceMenu(hall),
        (QStringList {u"Edit Source…"_s, u"Restore Removed Timers"_s, u"---"_s, u"Remove Source…"_s}));
    EXPECT_EQ(sourceMenu(quiet), (QStringList {u"Edit Source…"_s, u"---"_s, u"Remove Source…"_s}));
}

// A section's title is its source's name and, when it differs, its computer's: both may change
// while readings come in.
TEST_F(CountdownList, ASectionsTitleFollowsItsSourcesNameAndComputerName)
{
    seedSources({hall, quiet});
    launchApp();
    makeList();
    deliver(hall, u"walk-in"_s);
    drainEvents();
    const auto titles = [this] { return describeList().filter(QRegularExpression(u"^\\["_s)); };
    EXPECT_EQ(titles(), (QStringList {u"[Main Hall]"_s, u"[Quiet Room]"_s}));

    connections.latest(hall.id)->reportComputerName(u"Booth Mac"_s);
    deliver(hall, u"walk-in"_s);
    drainEvents();
    EXPECT_EQ(titles(), (QStringList {u"[Main Hall \u00B7 Booth Mac]"_s, u"[Quiet Room]"_s}));

    TimerStore::SourceForm form;
    form.id = quiet.id;
    form.endpoint = quiet.endpoint.absoluteString();
    form.name = u"Chapel"_s;
    runCoroutine(model().store().saveSource(form));
    drainEvents();
    EXPECT_EQ(titles(), (QStringList {u"[Main Hall \u00B7 Booth Mac]"_s, u"[Chapel]"_s}));
}

TEST_F(CountdownList, TheSelectionIsTheModelsAndARefusalShowsItAgain)
{
    launchWithHall();
    makeList();
    const QString breakID = *model().localTimers().save(std::nullopt, u"Break"_s, 300);
    drainEvents();

    ASSERT_TRUE(isSelected(walkIn()));
    list->setCurrentIndex(rowOf(breakID));
    EXPECT_EQ(model().selected(), breakID);
    EXPECT_FALSE(isSelected(walkIn()));

    // On stage: the mark, and the row's items refused; another row's stay.
    model().selectTimer(walkIn());
    sendStageMessage();
    drainEvents();
    EXPECT_EQ(rowOf(walkIn()).siblingAtColumn(1).data(Qt::AccessibleTextRole).toString(), u"Selected for stage"_s);
    EXPECT_FALSE(rowOf(breakID).siblingAtColumn(1).data(Qt::AccessibleTextRole).isValid());
    EXPECT_EQ(rowOf(walkIn()).siblingAtColumn(1).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
        look::icon(look::Symbol::dotRadiowavesLeftAndRight).cacheKey())
        << "the broadcast symbol, made once and shared";
    EXPECT_TRUE(rowOf(walkIn()).siblingAtColumn(1).data().toString().isEmpty()) << "no glyph";
    EXPECT_EQ(rowMenu(walkIn()), (QStringList {u"Edit Timer… (off)"_s, u"Remove Timer… (off)"_s}));
    EXPECT_EQ(rowMenu(breakID), (QStringList {u"Edit Timer…"_s, u"Remove Timer…"_s}));
    EXPECT_EQ(sourceMenu(hall), (QStringList {u"Edit Source… (off)"_s, u"---"_s, u"Remove Source… (off)"_s}));

    runCoroutine(model().stopSending());
}

TEST_F(CountdownList, WhileCheckingTheListIsDisabledAndRefusesTheSelection)
{
    launchWithHall();
    makeList();
    const QString breakID = *model().localTimers().save(std::nullopt, u"Break"_s, 300);
    startChecking();
    drainEvents();
    EXPECT_FALSE(list->isEnabled());
    // The model refuses every selection while checking: the list shows its selection again.
    list->setCurrentIndex(rowOf(breakID));
    EXPECT_EQ(model().selected(), walkIn());
    EXPECT_TRUE(isSelected(walkIn()));
    EXPECT_FALSE(isSelected(breakID));
    for (const QString &id : {walkIn(), breakID})
        EXPECT_EQ(rowMenu(id), (QStringList {u"Edit Timer… (off)"_s, u"Remove Timer… (off)"_s}));

    proPresenter.releaseAnswers();
    runCoroutine(std::move(*pendingSend));
    pendingSend.reset();
    runCoroutine(model().stopSending());
    drainEvents();
    EXPECT_TRUE(list->isEnabled());
}

// A row is the name over its caption, the caption in the secondary colour; counted by colour,
// not by pixel position, so that the fonts of the machine do not matter.
TEST_F(CountdownList, ARowDrawsItsNameOverItsCaptionInTheSecondaryColour)
{
    launchWithHall();
    const QString breakID = *model().localTimers().save(std::nullopt, u"Break"_s, 300);
    makeList();
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, Qt::red);
    palette.setColor(QPalette::PlaceholderText, Qt::blue);
    list->setPalette(palette);
    list->resize(300, 300);
    list->show();
    drainEvents();
    ASSERT_FALSE(isSelected(breakID));

    const QRect row = list->visualRect(rowOf(breakID));
    const QImage image = list->viewport()->grab().toImage();
    // The name's line ends 3 points below the row's top plus the height of the list's font.
    const int nameBottom = row.top() + 3 + QFontMetrics(list->font()).height();
    int red[2] = {0, 0};
    int blue[2] = {0, 0};
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int half = y < nameBottom ? 0 : 1;
            red[half] += pixel.red() > 150 && pixel.green() < 80 && pixel.blue() < 80;
            blue[half] += pixel.blue() > 150 && pixel.red() < 80 && pixel.green() < 80;
        }
    EXPECT_GT(red[0], 0) << "the name in the text colour";
    EXPECT_EQ(blue[0], 0);
    EXPECT_GT(blue[1], 0) << "the caption in the secondary colour";
    EXPECT_EQ(red[1], 0);
}

// Column 0 fills the list whatever its text measures: a header spans the list and a row with a
// name far wider than the list reaches the stage mark's column, at the heights of their fonts,
// and the list does not scroll sideways.
TEST_F(CountdownList, ItemsSpanTheListWidthAtTheHeightsOfTheirFonts)
{
    launchApp();
    const QString longName = u"The Long Break Between the Morning and the Evening Services"_s;
    const QString breakID = *model().localTimers().save(std::nullopt, longName, 300);
    drainEvents();
    for (const int width : {180, 400}) {
        SCOPED_TRACE(width);
        MacCountdownList drawn(model(), clock);
        drawn.resize(width, 300);
        drawn.show();
        drainEvents();
        const QModelIndex header = drawn.model()->index(0, 0);
        const QModelIndex row = drawn.indexOfTag(breakID);
        ASSERT_EQ(row.parent(), header);
        const QMargins padding = CountdownRowDelegate::headerMargins();
        EXPECT_EQ(drawn.visualRect(header),
            QRect(0, 0, drawn.viewport()->width(),
                QFontMetrics(CountdownRowDelegate::headerFont()).height() + padding.top() + padding.bottom()));
        // Again after the list's font grows: rows follow the font they are drawn in.
        for (const bool grown : {false, true}) {
            SCOPED_TRACE(grown ? "a larger font" : "the list's font");
            if (grown) {
                QFont larger = drawn.font();
                larger.setPointSizeF(larger.pointSizeF() * 2);
                drawn.setFont(larger);
                drainEvents();
            }
            const int markWidth = drawn.columnWidth(1);
            EXPECT_EQ(drawn.columnWidth(0), drawn.viewport()->width() - markWidth);
            QFont caption = drawn.font();
            caption.setPointSizeF(look::font(look::TextStyle::caption).pointSizeF());
            const QRect rowRect = drawn.visualRect(row);
            EXPECT_EQ(rowRect.left(), 0);
            EXPECT_EQ(rowRect.width(), drawn.viewport()->width() - markWidth);
            EXPECT_EQ(
                rowRect.height(), 3 + QFontMetrics(drawn.font()).height() + 3 + QFontMetrics(caption).height() + 3)
                << "the name over its caption, 3 points above, between and below";
            EXPECT_EQ(drawn.horizontalScrollBar()->maximum(), 0);
        }
    }
}

// A live source reads every couple of seconds: the list under the user's hand must not move.
TEST_F(CountdownList, ReadingsOfTheSourcesKeepScrollSelectionFocusAndAnOpenMenu)
{
    seedSources({hall, quiet});
    launchApp();
    QList<SharedTimerReading> cues;
    for (int i = 0; i < 30; ++i)
        cues.append(makeReading(hall.id, u"cue-%1"_s.arg(i, 2, 10, QChar(u'0')), 300, clock.now()));
    connections.latest(hall.id)->deliver(cues);
    makeList();
    list->resize(260, 200);
    list->show();
    QApplication::setActiveWindow(list.get());
    list->setFocus();
    drainEvents();
    const QString chosen = countdownID(hall, u"cue-20"_s);
    list->setCurrentIndex(rowOf(chosen));
    ASSERT_EQ(model().selected(), chosen);
    QScrollBar &scrollBar = *list->verticalScrollBar();
    scrollBar.setValue(scrollBar.maximum() / 2);
    const int scrolled = scrollBar.value();
    ASSERT_GT(scrolled, 0);
    ASSERT_TRUE(list->hasFocus());
    const auto unmoved = [&](const char *after) {
        SCOPED_TRACE(after);
        drainEvents();
        EXPECT_EQ(scrollBar.value(), scrolled);
        EXPECT_EQ(model().selected(), chosen);
        EXPECT_TRUE(isSelected(chosen));
        EXPECT_EQ(list->currentIndex().siblingAtColumn(0), rowOf(chosen));
    };

    connections.latest(quiet.id)->deliver({makeReading(quiet.id, u"lobby"_s, 120, clock.now())});
    unmoved("another source's first reading");
    EXPECT_TRUE(list->hasFocus());

    // A menu open on the hall's header stays open while readings come in.
    QMenu *const options = list->findChild<QToolButton *>("source-options:"_L1 + uuidText(hall.id))->menu();
    options->popup(QPoint());
    const QPointer<QMenu> open = options;
    ASSERT_TRUE(open->isVisible());
    connections.latest(quiet.id)->deliver({makeReading(quiet.id, u"lobby"_s, 100, clock.now())});
    for (SharedTimerReading &cue : cues)
        cue.seconds = 200;
    connections.latest(hall.id)->deliver(cues);
    unmoved("new readings of both sources");
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->isVisible());
    open->close();
}

// What the list announces to its view: the steps of the rows, and the rows whose content changed.
TEST_F(CountdownList, RowsAreInsertedRemovedAndChangedOnlyWhereTheCountdownsWere)
{
    seedSources({hall, quiet});
    launchApp();
    const auto deliverHall = [&](const QStringList &timerIDs, double seconds) {
        QList<SharedTimerReading> readings;
        for (const QString &timerID : timerIDs)
            readings.append(makeReading(hall.id, timerID, seconds, clock.now()));
        connections.latest(hall.id)->deliver(readings);
        drainEvents();
    };
    deliverHall({u"sermon"_s, u"walk-in"_s}, 300);
    makeList();
    QAbstractItemModel &items = *list->model();
    QStringList steps;
    const auto where = [](const QModelIndex &parent, int row) {
        return (parent.isValid() ? parent.data().toString() : u"top"_s) + u' ' + QString::number(row);
    };
    QObject::connect(&items, &QAbstractItemModel::rowsInserted, list.get(),
        [&](const QModelIndex &parent, int first) { steps.append(u"insert "_s + where(parent, first)); });
    QObject::connect(&items, &QAbstractItemModel::rowsRemoved, list.get(),
        [&](const QModelIndex &parent, int first) { steps.append(u"remove "_s + where(parent, first)); });
    QObject::connect(&items, &QAbstractItemModel::rowsMoved, list.get(),
        [&](const QModelIndex &parent, int first) { steps.append(u"move "_s + where(parent, first)); });
    QObject::connect(&items, &QAbstractItemModel::modelReset, list.get(), [&] { steps.append(u"reset"_s); });
    QObject::connect(&items, &QAbstractItemModel::dataChanged, list.get(),
        [&](const QModelIndex &topLeft) { steps.append(u"changed "_s + topLeft.data().toString()); });
    const auto taken = [&] { return std::exchange(steps, {}); };

    deliverHall({u"sermon"_s, u"walk-in"_s}, 200);
    EXPECT_EQ(taken(), QStringList()) << "a new reading of the same countdowns changes no row";

    // Its caption follows the reading's metric.
    SharedTimerReading counting = makeReading(hall.id, u"walk-in"_s, 20, clock.now());
    counting.metric = SharedTimerMetric::elapsed;
    connections.latest(hall.id)->deliver({makeReading(hall.id, u"sermon"_s, 200, clock.now()), counting});
    drainEvents();
    EXPECT_EQ(taken(), QStringList {u"changed walk-in"_s});
    EXPECT_EQ(rowOf(countdownID(hall, u"walk-in"_s)).data(CountdownListModel::captionRole).toString(), u"Elapsed"_s);
    deliverHall({u"sermon"_s, u"walk-in"_s}, 200);
    EXPECT_EQ(taken(), QStringList {u"changed walk-in"_s});

    deliverHall({u"offering"_s, u"sermon"_s, u"walk-in"_s}, 200);
    EXPECT_EQ(taken(), QStringList {u"insert Main Hall 0"_s});

    ASSERT_TRUE(home::renameCountdown(model(), countdownID(hall, u"sermon"_s), u"Message"_s));
    drainEvents();
    EXPECT_EQ(taken(), QStringList {u"changed Message"_s});

    ASSERT_TRUE(model().removeCountdown(countdownID(hall, u"sermon"_s)));
    drainEvents();
    EXPECT_EQ(taken(), QStringList {u"remove Main Hall 1"_s});

    connections.latest(quiet.id)->deliver({makeReading(quiet.id, u"lobby"_s, 120, clock.now())});
    drainEvents();
    EXPECT_EQ(taken(), (QStringList {u"remove Quiet Room 0"_s, u"insert Quiet Room 0"_s}))
        << "the status item gives way to the first row";
}

struct RowChangeCase {
    const char *name;
    std::function<void(QList<SharedTimerReading> &)> edit;
    QStringList hallRows;
};

// Every batch moves its source's readings to the end of the store's list, and the list reads the
// countdowns again only when something a row shows changed: whichever source sent last, a title,
// a metric or a source's countdowns still reach the rows, and the list is always what a list
// made afresh shows.
TEST_F(CountdownList, WhatARowShowsFollowsEachBatchWhicheverSourceSentLast)
{
    seedSources({hall, quiet});
    launchApp();
    const auto send = [&](const SharedTimerSource &source, const QList<SharedTimerReading> &readings) {
        connections.latest(source.id)->deliver(readings);
        drainEvents();
    };
    const auto rows = [](const QAbstractItemModel &items) {
        QStringList lines;
        for (int section = 0; section < items.rowCount(); ++section) {
            const QModelIndex header = items.index(section, 0);
            lines.append(u'[' + header.data().toString() + u']');
            for (int row = 0; row < items.rowCount(header); ++row) {
                const QModelIndex item = items.index(row, 0, header);
                lines.append(u"  "_s + item.data().toString() + u" / "_s
                    + item.data(CountdownListModel::captionRole).toString());
            }
        }
        return lines;
    };
    const auto asAFreshList = [&] {
        CountdownListModel fresh(model(), clock);
        fresh.refresh();
        return rows(fresh);
    };
    const QList<SharedTimerReading> hallBase {
        makeReading(hall.id, u"sermon"_s, 300, clock.now()), makeReading(hall.id, u"walk-in"_s, 300, clock.now())};
    const QList<SharedTimerReading> quietBase {makeReading(quiet.id, u"lobby"_s, 120, clock.now())};
    send(hall, hallBase);
    send(quiet, quietBase);
    makeList();

    // A countdown its source stops reporting stays in the store (unavailable): the case that adds
    // one comes last, so that the hall's earlier rows stay as listed.
    const RowChangeCase cases[] = {
        {"only the times", [](QList<SharedTimerReading> &readings) { readings[1].seconds = 250; },
            {u"  sermon / Remaining"_s, u"  walk-in / Remaining"_s}},
        {"a title", [](QList<SharedTimerReading> &readings) { readings[1].title = u"Walk In"_s; },
            {u"  sermon / Remaining"_s, u"  Walk In / Remaining"_s}},
        {"a metric", [](QList<SharedTimerReading> &readings) { readings[0].metric = SharedTimerMetric::elapsed; },
            {u"  sermon / Elapsed"_s, u"  walk-in / Remaining"_s}},
        {"a countdown more",
            [&](QList<SharedTimerReading> &readings) {
                readings.prepend(makeReading(hall.id, u"offering"_s, 60, clock.now()));
            },
            {u"  offering / Remaining"_s, u"  sermon / Remaining"_s, u"  walk-in / Remaining"_s}},
    };
    for (const RowChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        QList<SharedTimerReading> changed = hallBase;
        c.edit(changed);
        send(hall, changed);
        EXPECT_EQ(rows(*list->model()),
            (QStringList {u"[Main Hall]"_s} + c.hallRows + QStringList {u"[Quiet Room]"_s, u"  lobby / Remaining"_s}));
        send(quiet, quietBase);
        EXPECT_EQ(rows(*list->model()), asAFreshList());
        // Back as they were, after the other source's batch.
        send(hall, hallBase);
        EXPECT_EQ(rows(*list->model()), asAFreshList());
    }
}

// Neighbouring rows that come or go together are one announcement, so that the view lays its
// items out once for them rather than once per row.
TEST_F(CountdownList, RowsThatArriveOrGoTogetherAreAnnouncedAsOneRange)
{
    SharedTimerSource shared = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.7"_s, u"Booth"_s);
    seedSources({hall, shared});
    launchApp();
    makeList();
    QAbstractItemModel &items = *list->model();
    QStringList steps;
    const auto where = [](const QModelIndex &parent, int first, int last) {
        return parent.data().toString() + u' ' + QString::number(first) + u'-' + QString::number(last);
    };
    QObject::connect(
        &items, &QAbstractItemModel::rowsInserted, list.get(), [&](const QModelIndex &parent, int first, int last) {
            steps.append(u"insert "_s + where(parent, first, last));
        });
    QObject::connect(
        &items, &QAbstractItemModel::rowsRemoved, list.get(), [&](const QModelIndex &parent, int first, int last) {
            steps.append(u"remove "_s + where(parent, first, last));
        });
    const auto taken = [&] { return std::exchange(steps, {}); };
    const auto readings = [&](const SharedTimerSource &source, const QStringList &timerIDs) {
        QList<SharedTimerReading> made;
        for (const QString &timerID : timerIDs)
            made.append(makeReading(source.id, timerID, 300, clock.now()));
        return made;
    };

    connections.latest(hall.id)->deliver(readings(hall, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
    drainEvents();
    EXPECT_EQ(taken(), (QStringList {u"remove Main Hall 0-0"_s, u"insert Main Hall 0-3"_s}))
        << "a source's first readings";
    EXPECT_EQ(items.rowCount(items.index(0, 0)), 4);

    for (const QString &timerID : {u"b"_s, u"c"_s})
        ASSERT_TRUE(model().removeCountdown(countdownID(hall, timerID)));
    drainEvents();
    taken();
    model().store().restoreRemovedTimers(hall.id);
    drainEvents();
    EXPECT_EQ(taken(), QStringList {u"insert Main Hall 1-2"_s}) << "two neighbours restored";

    connections.latest(shared.id)->deliver(readings(shared, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}));
    drainEvents();
    taken();
    connections.latest(shared.id)->deliver(readings(shared, {u"a"_s, u"e"_s}));
    drainEvents();
    EXPECT_EQ(taken(), QStringList {u"remove Booth 1-3"_s}) << "three neighbours gone from another computer";
    const QModelIndex booth = items.index(1, 0);
    ASSERT_EQ(items.rowCount(booth), 2);
    EXPECT_EQ(items.index(1, 0, booth).data(CountdownListModel::tagRole).toString(), countdownID(shared, u"e"_s));
}

struct KeyCase {
    const char *name;
    Qt::Key key;
    const char *from;
    const char *to;
};

// Built-in "Break" and "Lunch", then the hall's "sermon" and "walk-in", all in view.
TEST_F(CountdownList, TheKeysMoveBetweenRowsSkippingHeadersAndSelectAsAClick)
{
    launchWithHall();
    connections.latest(hall.id)->deliver(
        {makeReading(hall.id, u"sermon"_s, 300, clock.now()), makeReading(hall.id, u"walk-in"_s, 300, clock.now())});
    QHash<QString, QString> ids {{u"walk-in"_s, walkIn()}, {u"sermon"_s, countdownID(hall, u"sermon"_s)}};
    ids.insert(u"Break"_s, *model().localTimers().save(std::nullopt, u"Break"_s, 300));
    ids.insert(u"Lunch"_s, *model().localTimers().save(std::nullopt, u"Lunch"_s, 600));
    makeList();
    list->resize(300, 600);
    list->show();
    drainEvents();

    const KeyCase cases[] = {
        {"down within a section", Qt::Key_Down, "Break", "Lunch"},
        {"down over a header", Qt::Key_Down, "Lunch", "sermon"},
        {"down at the end", Qt::Key_Down, "walk-in", "walk-in"},
        {"up over a header", Qt::Key_Up, "sermon", "Lunch"},
        {"up at the top", Qt::Key_Up, "Break", "Break"},
        {"home", Qt::Key_Home, "walk-in", "Break"},
        {"end", Qt::Key_End, "Break", "walk-in"},
        {"page up", Qt::Key_PageUp, "walk-in", "Break"},
        {"page down", Qt::Key_PageDown, "Break", "walk-in"},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        list->setCurrentIndex(rowOf(ids.value(QString::fromLatin1(c.from))));
        ASSERT_EQ(model().selected(), ids.value(QString::fromLatin1(c.from)));
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(list.get(), &press);
        const QString expected = ids.value(QString::fromLatin1(c.to));
        EXPECT_EQ(list->currentIndex().siblingAtColumn(0), rowOf(expected));
        EXPECT_EQ(model().selected(), expected);
        EXPECT_TRUE(isSelected(expected));
    }
}

struct SelectCase {
    const char *name;
    std::function<QString()> select;
};

// What the program selects (the tray menu, a new built-in countdown, the first reading of a
// countdown selected before it was read) comes into view whole, wherever the list stood.
TEST_F(CountdownList, ARowTheProgramSelectsComesIntoViewWhole)
{
    launchWithRooms();
    showList();
    const SelectCase cases[] = {
        {"far down, from the tray menu",
            [this] {
                openTrayMenu();
                trayAction(u"countdown:"_s + cue(4, 5))->trigger();
                return cue(4, 5);
            }},
        {"far up, from the tray menu",
            [this] {
                openTrayMenu();
                trayAction(u"countdown:"_s + cue(2, 0))->trigger();
                return cue(2, 0);
            }},
        {"a new built-in countdown",
            [this] {
                list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
                // As the editor saves it.
                EXPECT_TRUE(home::saveLocalTimer(model(), std::nullopt, u"Break"_s, 300));
                return MacLocalTimers::countdownID(model().localTimers().timers().last());
            }},
        {"read after it was selected, with countdowns above it",
            [this] {
                model().selectTimer(countdownID(room(4), u"encore"_s));
                drainEvents();
                QList<SharedTimerReading> readings = cues(4, 6);
                readings.append(makeReading(room(4).id, u"encore"_s, 300, clock.now()));
                connections.latest(room(0).id)->deliver(cues(0, 3));
                connections.latest(room(4).id)->deliver(readings);
                return countdownID(room(4), u"encore"_s);
            }},
    };
    for (const SelectCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = c.select();
        drainEvents();
        ASSERT_EQ(model().selected(), id);
        EXPECT_TRUE(wholeInView(*list, id));
    }
}

// The window opens on the selection saved last time, and keeps it in view when the window
// manager gives the window another size once it shows.
TEST_F(CountdownList, TheWindowOpensOnTheSelectedCountdownFarDown)
{
    saveRooms(5);
    const QString selected = cue(4, 5);
    defaults.setString(VeltraneMacModel::Keys::selected, selected);

    // As main() starts the program.
    makeDelegate();
    app = std::make_unique<VeltraneMacApp>(
        VeltraneMacApp::Environment {*delegate, announcements, clock, links, signInCallbacks, makeDiscovery, tray});
    app->launch();
    window().resize(VeltraneMacApp::mainWindowSize - QSize(0, 80));
    delegate->applicationDidFinishLaunching();
    drainEvents();
    ASSERT_EQ(model().selected(), selected);
    MacCountdownList &shown = find<VeltraneMacHome>(u"home"_s).countdownList();
    ASSERT_GT(shown.verticalScrollBar()->maximum(), 0) << "a list taller than its view";
    EXPECT_TRUE(wholeInView(shown, selected));
}

struct EdgeKeyCase {
    const char *name;
    Qt::Key key;
    std::function<void()> arrange;
    std::function<QString()> from;
    std::function<QString()> to;
};

// Home and End select the first and the last countdown, never the status item of a source without
// countdowns before or after them, and show the selection.
TEST_F(CountdownList, HomeAndEndSelectTheFirstAndTheLastCountdown)
{
    launchWithRooms();
    showList();
    list->setFocus();
    const EdgeKeyCase cases[] = {
        {"Home, below two sources without countdowns", Qt::Key_Home, [] {}, [this] { return cue(4, 5); },
            [this] { return cue(2, 0); }},
        {"End, above a source added without countdowns", Qt::Key_End,
            [this] {
                TimerStore::SourceForm form;
                form.provider = SharedTimerProvider::ontime;
                form.endpoint = u"http://192.168.77.30:4001"_s;
                form.name = u"Booth"_s;
                model().store().saveSourceWithoutKey(form);
            },
            [this] { return cue(2, 0); }, [this] { return cue(4, 5); }},
        {"End, the last countdowns of the list all removed", Qt::Key_End,
            [this] {
                for (int i = 0; i < 6; ++i)
                    ASSERT_TRUE(model().removeCountdown(cue(4, i)));
            },
            [this] { return cue(2, 0); }, [this] { return cue(3, 5); }},
    };
    for (const EdgeKeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        model().selectTimer(c.from());
        drainEvents();
        ASSERT_EQ(model().selected(), c.from());
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(list.get(), &press);
        drainEvents();
        const QString expected = c.to();
        EXPECT_EQ(model().selected(), expected);
        EXPECT_EQ(list->currentIndex().siblingAtColumn(0), rowOf(expected));
        EXPECT_EQ(list->selectionModel()->selectedRows(), QModelIndexList {rowOf(expected)}) << "shown selected";
        EXPECT_TRUE(wholeInView(*list, expected));
    }
}

struct WheelCase {
    const char *name;
    // Where the list stands, and the wheel's steps (up is positive) with their phases.
    bool atEnd;
    bool overScrollBar;
    QList<std::pair<int, Qt::ScrollPhase>> steps;
    // The list scrolled back from its end.
    bool listMoves = false;
};

// Scrolled to either end, the list keeps the wheel that would take it further: a wheel event Qt
// hands to the parents would scroll whatever pane is around it. In the window, as the window
// system sends the wheel.
TEST_F(CountdownList, TheWheelAtTheListsEndsGoesNoFurtherThanTheList)
{
    launchWithRooms();
    window().resize(900, 600);
    window().show();
    drainEvents();
    MacCountdownList &shown = find<VeltraneMacHome>(u"home"_s).countdownList();
    QScrollBar &scrollBar = *shown.verticalScrollBar();
    QScrollBar &detail = *find<QScrollArea>(u"detail-scroll"_s).verticalScrollBar();
    ASSERT_GT(scrollBar.maximum(), 0);
    ASSERT_GT(detail.maximum(), 1) << "a detail pane that scrolls";
    detail.setValue(detail.maximum() / 2);
    const int detailAt = detail.value();
    struct WheelSpy : QObject {
        int seen = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            seen += event->type() == QEvent::Wheel;
            return false;
        }
    } spy;
    shown.parentWidget()->installEventFilter(&spy);

    const WheelCase cases[] = {
        {"down at the end", true, false, {{-1, Qt::NoScrollPhase}}},
        {"up at the top", false, false, {{1, Qt::NoScrollPhase}}},
        {"down at the end, over the scroll bar", true, true, {{-1, Qt::NoScrollPhase}}},
        {"up at the top, over the scroll bar", false, true, {{1, Qt::NoScrollPhase}}},
        {"a touchpad's scrolling that starts down at the end and turns back", true, false,
            {{-1, Qt::ScrollBegin}, {1, Qt::ScrollUpdate}, {0, Qt::ScrollEnd}}, true},
    };
    for (const WheelCase &c : cases) {
        SCOPED_TRACE(c.name);
        spy.seen = 0;
        const int edge = c.atEnd ? scrollBar.maximum() : 0;
        scrollBar.setValue(edge);
        QWidget &over = c.overScrollBar ? static_cast<QWidget &>(scrollBar) : *shown.viewport();
        ASSERT_TRUE(over.isVisible());
        const QPoint at = over.mapTo(&window(), over.rect().center());
        for (const auto &[step, phase] : c.steps)
            QWindowSystemInterface::handleWheelEvent(window().windowHandle(), at, window().mapToGlobal(at), QPoint(),
                QPoint(0, 120 * step), Qt::NoModifier, phase);
        drainEvents();
        EXPECT_EQ(spy.seen, 0) << "past the list";
        EXPECT_EQ(detail.value(), detailAt);
        if (c.listMoves) {
            EXPECT_LT(scrollBar.value(), edge);
        } else {
            EXPECT_EQ(scrollBar.value(), edge);
        }
    }
}

struct FocusCase {
    const char *name;
    // The selected countdown (room, cue), none for -1.
    int room = -1;
    int cue = 0;
    // Where the list stands first: at its end, else at its top.
    bool atEnd = false;
    // Tab from the list, else Backtab from the button after it.
    bool tab = true;
    // The controls the keys reach, in order: "options:N" for room N's header, "reconnect:N" and
    // "menu:N" for its status item's buttons, else a control's object name.
    QStringList reached;
};

class CountdownListFocus : public CountdownList, public ::testing::WithParamInterface<FocusCase> { };

// Tab from a selected row goes on from that row, and whatever in the list takes the keyboard's
// focus shows whole in the list at once: the first Tab into its controls, Backtab into them from
// below, every Tab after.
TEST_P(CountdownListFocus, TheKeyboardsFocusInTheListIsAlwaysInView)
{
    const FocusCase &c = GetParam();
    launchWithRooms(6);
    window().resize(900, 600);
    window().show();
    window().activateWindow();
    ASSERT_TRUE(processEventsUntil([this] { return window().isActiveWindow(); }));
    MacCountdownList &shown = find<VeltraneMacHome>(u"home"_s).countdownList();
    QScrollBar &scrollBar = *shown.verticalScrollBar();
    ASSERT_GT(scrollBar.maximum(), 0);
    model().selectTimer(c.room < 0 ? QString() : cue(c.room, c.cue));
    drainEvents();
    if (c.room < 0)
        scrollBar.setValue(c.atEnd ? scrollBar.maximum() : 0);
    drainEvents();
    if (c.tab) {
        shown.setFocus(Qt::TabFocusReason);
    } else {
        find(u"timer-source-menu"_s).setFocus(Qt::TabFocusReason);
    }
    drainEvents();

    const auto nameOf = [&](const QWidget &control) {
        for (int i = 0; i < rooms.size(); ++i) {
            const QWidget *const item = shown.findChild<QWidget *>(u"source-status:"_s + uuidText(room(i).id));
            if (control.objectName() == u"source-options:"_s + uuidText(room(i).id))
                return u"options:%1"_s.arg(i);
            if (item && item->isAncestorOf(&control))
                return (control.objectName() == u"reconnect"_s ? u"reconnect:%1"_s : u"menu:%1"_s).arg(i);
        }
        return control.objectName();
    };
    for (const QString &expected : c.reached) {
        SCOPED_TRACE(expected.toStdString());
        QTest::keyClick(QApplication::focusWidget(), c.tab ? Qt::Key_Tab : Qt::Key_Backtab);
        drainEvents();
        QWidget *const focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        EXPECT_EQ(nameOf(*focused), expected);
        EXPECT_TRUE(showsWhole(*focused)) << "out of view at " << focused->mapTo(shown.viewport(), QPoint()).y();
    }
}

const FocusCase focusCases[] = {
    {"FromARowInTheMiddle", 3, 2, false, true, {u"options:4"_s, u"options:5"_s, u"timer-source-menu"_s}},
    {"FromTheLastRow", 5, 5, false, true, {u"timer-source-menu"_s}},
    {"FromTheFirstRow", 2, 0, false, true, {u"options:3"_s, u"options:4"_s}},
    {"WithoutASelectionAtTheListsEnd", -1, 0, true, true,
        {u"options:0"_s, u"reconnect:0"_s, u"menu:0"_s, u"options:1"_s, u"reconnect:1"_s, u"menu:1"_s, u"options:2"_s}},
    {"BacktabFromBelowWithTheListAtItsTop", -1, 0, false, false, {u"options:5"_s, u"options:4"_s, u"options:3"_s}},
    {"BacktabFromBelowWithARowSelectedFarUp", 2, 0, false, false, {u"options:5"_s}},
};
INSTANTIATE_TEST_SUITE_P(Cases, CountdownListFocus, ::testing::ValuesIn(focusCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
