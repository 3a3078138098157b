// Where the sidebar list stands: it keeps the items in view in place while readings and states
// change, brings the selected row into view when the program selects it or the window opens
// on it, and Home goes to the first countdown.
#include "tests/ui/PaneFixture.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/ui/MacCountdownList.h"
#include "VeltraneMac/ui/VeltraneMacHome.h"
#include "model/SavedTimers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class CountdownListScroll : public PaneFixture {
protected:
    // Two sources without countdowns (their status items), then three with six each.
    QList<SharedTimerSource> rooms;
    std::unique_ptr<MacCountdownList> list;

    void TearDown() override
    {
        list.reset();
        PaneFixture::TearDown();
    }

    SharedTimerSource room(int i) const { return rooms.at(i); }
    QString cue(int source, int i) const { return countdownID(room(source), u"cue-%1"_s.arg(i)); }

    QList<SharedTimerReading> cues(int source, int count) const
    {
        QList<SharedTimerReading> readings;
        for (int i = 0; i < count; ++i)
            readings.append(makeReading(room(source).id, u"cue-%1"_s.arg(i), 300, clock.now()));
        return readings;
    }

    // The rooms saved, the last three with their countdowns read, and the stage ready to send.
    void launchWithRooms(int count = 5)
    {
        SavedTimers library;
        for (int i = 0; i < count; ++i) {
            rooms.append(makeSource(
                SharedTimerProvider::proPresenter, u"192.168.77.%1"_s.arg(10 + i), u"Room %1"_s.arg(QChar(u'A' + i))));
            library.sources.append(rooms.last());
            if (i >= 2)
                library.readings += cues(i, 6);
        }
        defaults.setData(TimerStore::libraryKey, json::write(library.toJSON()));
        defaults.setString(VeltraneMacModel::Keys::output, rawValue(MacStageOutput::stageMessage));
        launchApp();
        model().setPort(QString::number(proPresenter.port()));
        for (int i = 2; i < count; ++i)
            connections.latest(room(i).id)->deliver(cues(i, 6));
        drainEvents();
    }

    // A list of a fixed size, shown, as tall as about eight rows.
    MacCountdownList &showList()
    {
        list = std::make_unique<MacCountdownList>(model(), clock);
        list->resize(260, 300);
        list->show();
        drainEvents();
        return *list;
    }

    QRect rectOf(const QString &id) const { return list->visualRect(list->indexOfTag(id)); }
    bool wholeInView(const MacCountdownList &shown, const QString &id) const
    {
        const QRect rect = shown.visualRect(shown.indexOfTag(id));
        return rect.isValid() && shown.viewport()->rect().contains(rect);
    }
};

struct KeepCase {
    const char *name;
    std::function<void()> change;
    // The change is below the items in view: the scroll bar does not move either.
    bool below = false;
};

// The selected row in the middle of the list, in view; every change leaves it where it shows.
TEST_F(CountdownListScroll, ChangesAboveTheViewLeaveTheSelectedRowWhereItShows)
{
    launchWithRooms(6);
    showList();
    const QString selected = cue(4, 3);
    list->setCurrentIndex(list->indexOfTag(selected));
    list->scrollTo(list->indexOfTag(selected), QAbstractItemView::PositionAtCenter);
    drainEvents();
    ASSERT_EQ(model().selected(), selected);
    ASSERT_GT(list->verticalScrollBar()->value(), 0);
    ASSERT_TRUE(wholeInView(*list, selected));

    const KeepCase cases[] = {
        {"a source above reads its first countdowns", [this] { connections.latest(room(0).id)->deliver(cues(0, 3)); }},
        {"a status item above shows an error",
            [this] { connections.latest(room(1).id)->fail(SharedTimerError(SharedTimerError::connection)); }},
        {"a status item above loses its error", [this] { model().store().reconnectSource(room(1).id); }},
        {"a header above wraps to a second line",
            [this] {
                connections.latest(room(2).id)->reportComputerName(u"The Booth Upstairs Behind The Balcony"_s);
                connections.latest(room(2).id)->deliver(cues(2, 6));
            }},
        {"countdowns above removed",
            [this] {
                ASSERT_TRUE(model().removeCountdown(cue(3, 1)));
                ASSERT_TRUE(model().removeCountdown(cue(3, 2)));
            }},
        {"countdowns above restored", [this] { model().store().restoreRemovedTimers(room(3).id); }},
        {"a section above goes", [this] { runCoroutine(model().removeSource(room(0).id)); }},
        {"a built-in section comes at the top",
            [this] { ASSERT_TRUE(model().localTimers().save(std::nullopt, u"Break"_s, 300)); }},
        {"Send to Stage", [this] { sendStageMessage(); }},
        {"a reading below", [this] { connections.latest(room(5).id)->deliver(cues(5, 2)); }, true},
    };
    for (const KeepCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int top = rectOf(selected).top();
        const int scrolled = list->verticalScrollBar()->value();
        c.change();
        drainEvents();
        EXPECT_EQ(rectOf(selected).top(), top);
        EXPECT_TRUE(wholeInView(*list, selected));
        if (c.below) {
            EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
        }
    }
    runCoroutine(model().stopSending());
}

// Scrolled away from the selection, the items in view stay, whatever changes above them.
TEST_F(CountdownListScroll, WithTheSelectionOutOfViewTheTopItemStays)
{
    launchWithRooms();
    showList();
    model().selectTimer(cue(2, 0));
    drainEvents();
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    drainEvents();
    ASSERT_FALSE(list->visualRect(list->indexOfTag(cue(2, 0))).intersects(list->viewport()->rect()));
    const QModelIndex top = list->indexAt(QPoint(0, 0));
    const QPersistentModelIndex kept(top);
    const int y = list->visualRect(top).top();

    connections.latest(room(0).id)->deliver(cues(0, 4));
    connections.latest(room(1).id)->fail(SharedTimerError(SharedTimerError::connection));
    drainEvents();
    ASSERT_TRUE(kept.isValid());
    EXPECT_EQ(list->visualRect(kept).top(), y);
}

struct SelectCase {
    const char *name;
    std::function<QString()> select;
};

// What the program selects (the tray menu, a new built-in countdown, the first reading of a
// countdown selected before it was read) comes into view whole, wherever the list stood.
TEST_F(CountdownListScroll, ARowTheProgramSelectsComesIntoViewWhole)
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
TEST_F(CountdownListScroll, TheWindowOpensOnTheSelectedCountdownFarDown)
{
    launchWithRooms();
    const QString selected = cue(4, 5);
    model().selectTimer(selected);
    drainEvents();
    app.reset();
    drainEvents();

    app = std::make_unique<VeltraneMacApp>(
        VeltraneMacApp::Environment {*delegate, announcements, clock, links, signInCallbacks, makeDiscovery, tray});
    app->launch();
    window().resize(VeltraneMacApp::mainWindowSize - QSize(0, 80));
    drainEvents();
    MacCountdownList &shown = find<VeltraneMacHome>(u"home"_s).countdownList();
    ASSERT_GT(shown.verticalScrollBar()->maximum(), 0) << "a list taller than its view";
    EXPECT_TRUE(wholeInView(shown, selected));
}

// Home selects the first countdown, not the status item of a source without countdowns above it.
TEST_F(CountdownListScroll, HomeSelectsTheFirstCountdown)
{
    launchWithRooms();
    showList();
    list->setFocus();
    model().selectTimer(cue(4, 5));
    drainEvents();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(list.get(), &press);
    EXPECT_EQ(model().selected(), cue(2, 0));
    EXPECT_TRUE(wholeInView(*list, cue(2, 0)));
}

} // namespace
