// The sidebar list keeps the items in view in place while readings and states change.
#include "tests/ui/CountdownListFixture.h"

#include "VeltraneMac/MacLocalTimers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class ScrollAnchoring : public CountdownListFixture {
protected:
    // Edit Source saved on room `i` with a new address: its countdowns go until it reads them again.
    void moveRoom(int i, const QString &address)
    {
        TimerStore::SourceForm form;
        form.id = room(i).id;
        form.name = room(i).name;
        form.endpoint = address;
        runCoroutine(model().store().saveSource(form));
        drainEvents();
    }

    // Scrolls the shown list to its end: to its top first, which takes any room below away.
    void scrollToTheEnd()
    {
        QScrollBar &scrollBar = *list->verticalScrollBar();
        scrollBar.setValue(0);
        drainEvents();
        scrollBar.setValue(scrollBar.maximum());
        drainEvents();
    }
};

struct KeepCase {
    const char *name;
    std::function<void()> change;
    // The change is below the items in view: the scroll bar does not move either.
    bool below = false;
};

// The selected row in the middle of the list, in view; every change leaves it where it shows.
TEST_F(ScrollAnchoring, ChangesAboveTheViewLeaveTheSelectedRowWhereItShows)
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
TEST_F(ScrollAnchoring, WithTheSelectionOutOfViewTheTopItemStays)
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

struct EditCase {
    const char *name;
    bool newName;
    bool newAddress;
};

// Edit Source saved on a source near the bottom of a list scrolled down, one more source below it:
// its header stays where it showed while its countdowns are gone (a new address drops them until
// it reads them again) and they come back where they showed, its header in view or half of it
// above, its row selected or another one far up. A header wholly above the view is not kept: what
// shows below it stays, the next source's header first.
TEST_F(ScrollAnchoring, ASourceEditedNearTheBottomKeepsItsRowsWhereTheyShowed)
{
    launchWithRooms(6);
    showList();
    QScrollBar &scrollBar = *list->verticalScrollBar();
    const QPersistentModelIndex header = rowOf(cue(4, 0)).parent();
    const auto tops = [&] {
        QList<int> found {list->visualRect(header).top()};
        for (int i = 0; i < 6; ++i)
            if (const QModelIndex row = list->indexOfTag(cue(4, i)); row.isValid())
                found.append(list->visualRect(row).top());
        return found;
    };
    const auto near = [](const QList<int> &shown, const QList<int> &expected) {
        if (shown.size() != expected.size())
            return false;
        for (qsizetype i = 0; i < shown.size(); ++i)
            if (std::abs(shown[i] - expected[i]) > 1)
                return false;
        return true;
    };

    const QPersistentModelIndex nextHeader = rowOf(cue(5, 0)).parent();
    const int headerHeight = list->visualRect(header).height();

    const EditCase cases[] = {
        {"a new name", true, false},
        {"a new address", false, true},
        {"a new name and address", true, true},
    };
    int run = 0;
    for (const EditCase &c : cases)
        for (const int headerTop : {20, -headerHeight / 2, -headerHeight - 10})
            for (const QString &selected : {cue(4, 3), cue(2, 0)}) {
                SCOPED_TRACE(u"%1, the header at %2, %3 selected"_s.arg(QString::fromLatin1(c.name))
                                 .arg(headerTop)
                                 .arg(selected)
                                 .toStdString());
                ++run;
                model().selectTimer(selected);
                drainEvents();
                scrollBar.setValue(scrollBar.value() + list->visualRect(header).top() - headerTop);
                drainEvents();
                ASSERT_EQ(list->visualRect(header).top(), headerTop);
                const QList<int> before = tops();
                const int nextHeaderTop = list->visualRect(nextHeader).top();
                const bool headerShowed = headerTop + headerHeight > 0;

                const SharedTimerSource saved = model().store().sources().at(4);
                TimerStore::SourceForm form;
                form.id = saved.id;
                form.name = c.newName ? u"Room E %1"_s.arg(run) : saved.name;
                form.endpoint = c.newAddress ? u"192.168.77.%1"_s.arg(40 + run % 2) : saved.endpoint.absoluteString();
                runCoroutine(model().store().saveSource(form));
                drainEvents();
                EXPECT_EQ(list->indexOfTag(cue(4, 0)).isValid(), !c.newAddress);
                if (headerShowed || !c.newAddress) {
                    EXPECT_NEAR(list->visualRect(header).top(), headerTop, 1) << "saved";
                } else {
                    EXPECT_EQ(list->visualRect(nextHeader).top(), nextHeaderTop) << "saved";
                }

                connections.latest(room(4).id)->deliver(cues(4, 6));
                drainEvents();
                if (headerShowed || !c.newAddress) {
                    EXPECT_PRED2(near, tops(), before) << "read again";
                }
            }
}

// The scroll position that shows the last item's bottom at the view's bottom: how far the
// content alone lets the list scroll.
int contentEnd(const MacCountdownList &shown)
{
    const QAbstractItemModel &items = *shown.model();
    QModelIndex last = items.index(items.rowCount() - 1, 0);
    while (items.rowCount(last) > 0)
        last = items.index(items.rowCount(last) - 1, 0, last);
    const QRect rect = shown.visualRect(last);
    return std::max(0, rect.top() + rect.height() + shown.verticalScrollBar()->value() - shown.viewport()->height());
}

struct SlackCase {
    const char *name;
    // What follows the save; the header stays through it unless `moves`.
    std::function<void()> after;
    bool moves = false;
};

// Edit Source saved with a new address on the last source of a list scrolled to its end: its
// countdowns go, and the list keeps blank room below its end so that the header stays where it
// showed, as long as the room shows and no longer.
TEST_F(ScrollAnchoring, TheLastSourceEditedAtTheListsEndKeepsItsHeaderWithRoomBelow)
{
    launchWithRooms(5);
    showList();
    QScrollBar &scrollBar = *list->verticalScrollBar();
    const QPersistentModelIndex header = rowOf(cue(4, 0)).parent();
    const auto top = [&] { return list->visualRect(header).top(); };

    const SlackCase cases[] = {
        {"it reads again", [this] { connections.latest(room(4).id)->deliver(cues(4, 6)); }},
        {"it never answers", [this] { clock.advance(Duration(120)); }},
        {"another source reads", [this] { connections.latest(room(2).id)->deliver(cues(2, 4)); }},
        // The status item gets its widget, and the list lays itself out anew.
        {"the mouse comes over the source's status item",
            [&] {
                const QPoint status = list->visualRect(list->model()->index(0, 0, header)).center();
                QMouseEvent move(QEvent::MouseMove, status, list->viewport()->mapToGlobal(status), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(list->viewport(), &move);
                drainEvents();
                ASSERT_TRUE(list->indexWidget(list->model()->index(0, 0, header)));
            }},
        {"the user scrolls up a little", [&] { scrollBar.setValue(scrollBar.value() - 10); }, true},
        {"the user scrolls up a page", [&] { scrollBar.triggerAction(QAbstractSlider::SliderPageStepSub); }, true},
        {"the list grows shorter", [this] { list->resize(260, 150); }, true},
    };
    int run = 0;
    for (const SlackCase &c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        list->resize(260, 300);
        connections.latest(room(4).id)->deliver(cues(4, 6));
        drainEvents();
        scrollBar.setValue(scrollBar.maximum());
        drainEvents();
        ASSERT_EQ(scrollBar.maximum(), contentEnd(*list));
        const int headerTop = top();
        ASSERT_GE(headerTop, 0);

        moveRoom(4, u"192.168.77.%1"_s.arg(40 + run));
        ASSERT_FALSE(list->indexOfTag(cue(4, 0)).isValid());
        EXPECT_NEAR(top(), headerTop, 1) << "saved";
        EXPECT_GT(scrollBar.maximum(), contentEnd(*list)) << "saved";

        const int scrolled = scrollBar.value();
        c.after();
        drainEvents();
        if (!c.moves) {
            EXPECT_NEAR(top(), headerTop, 1);
        } else {
            // What the user scrolled moves the list, and nothing more.
            EXPECT_EQ(top() - headerTop, scrolled - scrollBar.value());
        }
        // No room below the end that the list could scroll to and that does not show now.
        EXPECT_EQ(scrollBar.maximum(), std::max(scrollBar.value(), contentEnd(*list)));
    }
}

struct GoneCase {
    const char *name;
    // Takes the LAN source's countdowns away, all of them or all but its first two.
    std::function<void()> change;
};

// A LAN source last in the list, the list scrolled to its end: its countdowns go, by every road.
// Where its header showed, it stays where it showed, with room below the end while it needs it;
// where it lay a screen or more above the view, the list shows its end as it is now. Either
// way the view shows items, right after the change and two minutes later.
TEST_F(ScrollAnchoring, CountdownsThatGoAtTheListsEndNeverLeaveTheViewBlank)
{
    launchWithRooms(4);
    showList();
    QScrollBar &scrollBar = *list->verticalScrollBar();
    TimerStore::SourceForm form;
    form.provider = SharedTimerProvider::sharedTimers;
    form.name = u"Booth"_s;
    form.endpoint = u"192.168.77.30:48920"_s;
    const QUuid booth = runCoroutine(model().store().saveSource(form));
    form.id = booth;
    const SharedTimerSource boothSource = model().store().sources().last();
    const auto share = [&](int count) {
        QList<SharedTimerReading> readings;
        for (int i = 0; i < count; ++i)
            readings.append(makeReading(booth, u"cue-%1"_s.arg(i), 300, clock.now()));
        connections.latest(booth)->deliver(readings);
        drainEvents();
    };
    const auto header = [&] { return list->model()->index(list->model()->rowCount() - 1, 0); };
    const auto lastItemBottom = [&] {
        const QModelIndex section = header();
        const int rows = list->model()->rowCount(section);
        return list->visualRect(rows > 0 ? list->model()->index(rows - 1, 0, section) : section).bottom();
    };
    int run = 0;
    const GoneCase cases[] = {
        {"it stops sharing", [&] { share(0); }},
        {"it shares two of them", [&] { share(2); }},
        {"Edit Source with a new address",
            [&] {
                form.endpoint = u"192.168.77.%1:48920"_s.arg(31 + run % 2);
                runCoroutine(model().store().saveSource(form));
                drainEvents();
            }},
    };
    for (const GoneCase &c : cases)
        for (const int count : {40, 6})
            for (const bool lastSelected : {false, true}) {
                SCOPED_TRACE(u"%1, %2 countdowns, the last %3selected"_s.arg(QString::fromLatin1(c.name))
                                 .arg(count)
                                 .arg(lastSelected ? u""_s : u"not "_s)
                                 .toStdString());
                ++run;
                share(count);
                model().selectTimer(lastSelected ? countdownID(boothSource, u"cue-%1"_s.arg(count - 1)) : cue(2, 0));
                scrollToTheEnd();
                ASSERT_EQ(scrollBar.value(), contentEnd(*list));
                const int headerTop = list->visualRect(header()).top();
                const bool headerShowed = count == 6;
                if (headerShowed) {
                    ASSERT_GE(headerTop, 0);
                } else {
                    ASSERT_LE(headerTop, -list->viewport()->height()) << "a screen or more above";
                }

                c.change();
                for (const char *when : {"right after", "two minutes later"}) {
                    SCOPED_TRACE(when);
                    EXPECT_GT(lastItemBottom(), list->viewport()->height() / 2) << "the view shows items";
                    if (headerShowed) {
                        EXPECT_EQ(list->visualRect(header()).top(), headerTop);
                    } else {
                        EXPECT_EQ(scrollBar.value(), contentEnd(*list)) << "the list shows its end";
                    }
                    EXPECT_EQ(scrollBar.maximum(), std::max(scrollBar.value(), contentEnd(*list)));
                    clock.advance(Duration(120));
                    drainEvents();
                }
            }
}

struct ReturnCase {
    const char *name;
    // The edited source's countdowns before the edit, and those it reads after it: fewer than
    // fill its taller status item's place.
    int before;
    int after;
    // Whether a countdown of its own is selected (one it reads again), else one far up.
    bool ownSelected;
};

class ScrollAnchoringReturn : public ScrollAnchoring, public ::testing::WithParamInterface<ReturnCase> { };

// Edit Source with a new address on the last source, the list at its end: the header stays where
// it showed to the pixel while its status item shows and when its countdowns come back in the
// status item's place, however the selection stands.
TEST_P(ScrollAnchoringReturn, TheEditedSourcesHeaderStaysToThePixelAsItsCountdownsComeBack)
{
    const ReturnCase &c = GetParam();
    launchWithRooms(5);
    showList();
    QScrollBar &scrollBar = *list->verticalScrollBar();
    const QPersistentModelIndex header = rowOf(cue(4, 0)).parent();
    // Only the countdowns read after an address edit are left.
    moveRoom(4, u"192.168.77.40"_s);
    connections.latest(room(4).id)->deliver(cues(4, c.before));
    const QString selected = c.ownSelected ? cue(4, c.after - 1) : cue(2, 0);
    model().selectTimer(selected);
    drainEvents();
    scrollToTheEnd();
    ASSERT_EQ(scrollBar.value(), contentEnd(*list));
    const int headerTop = list->visualRect(header).top();
    ASSERT_GE(headerTop, 0);

    moveRoom(4, u"192.168.77.41"_s);
    EXPECT_EQ(list->visualRect(header).top(), headerTop) << "saved";
    const int statusHeight = list->visualRect(list->model()->index(0, 0, header)).height();
    connections.latest(room(4).id)->deliver(cues(4, c.after));
    drainEvents();
    const int rowsHeight
        = list->visualRect(rowOf(cue(4, c.after - 1))).bottom() - list->visualRect(rowOf(cue(4, 0))).top();
    ASSERT_LT(rowsHeight, statusHeight) << "the status item was the taller";
    EXPECT_EQ(list->visualRect(header).top(), headerTop) << "read again";
    EXPECT_EQ(model().selected(), selected);
    EXPECT_EQ(scrollBar.maximum(), std::max(scrollBar.value(), contentEnd(*list)));
}

constexpr ReturnCase returnCases[] = {
    {"SixThenOneItsOwnSelected", 6, 1, true},
    {"SixThenOneAnotherSelected", 6, 1, false},
    {"SixThenTwoItsOwnSelected", 6, 2, true},
    {"OneThenOneItsOwnSelected", 1, 1, true},
    {"TwoThenTwoAnotherSelected", 2, 2, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, ScrollAnchoringReturn, ::testing::ValuesIn(returnCases),
    [](const auto &info) { return std::string(info.param.name); });

struct RemovalCase {
    const char *name;
    // Which room goes, of six.
    int removed;
    // The last source was edited anew just before, with room below the end for its header.
    bool roomBefore = false;
};

class ScrollAnchoringRemoval : public ScrollAnchoring, public ::testing::WithParamInterface<RemovalCase> { };

// Remove Source with the list at its end: the list closes up and shows its end, with no room
// below its last item, whichever source goes and whatever room there was.
TEST_P(ScrollAnchoringRemoval, RemoveSourceAtTheListsEndLeavesNoRoomBelow)
{
    launchWithRooms(6);
    showList();
    QScrollBar &scrollBar = *list->verticalScrollBar();
    scrollBar.setValue(scrollBar.maximum());
    drainEvents();
    if (GetParam().roomBefore) {
        moveRoom(5, u"192.168.77.40"_s);
        ASSERT_GT(scrollBar.maximum(), contentEnd(*list)) << "room below";
    }

    runCoroutine(model().removeSource(room(GetParam().removed).id));
    drainEvents();
    EXPECT_EQ(scrollBar.maximum(), contentEnd(*list)) << "no room below";
    EXPECT_EQ(scrollBar.value(), scrollBar.maximum()) << "the list shows its end";
}

constexpr RemovalCase removalCases[] = {
    {"OneInTheMiddle", 3},
    {"TheOneBeforeTheLast", 4},
    {"TheLast", 5},
    {"TheLastEditedWithRoomBelow", 5, true},
    {"TheOneBeforeTheLastWithRoomBelow", 4, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, ScrollAnchoringRemoval, ::testing::ValuesIn(removalCases),
    [](const auto &info) { return std::string(info.param.name); });

// A source edited with enough below it to fill the view gets no room below the list's end.
TEST_F(ScrollAnchoring, ASourceEditedWithEnoughBelowLeavesTheScrollRangeToTheContent)
{
    launchWithRooms(6);
    showList();
    QScrollBar &scrollBar = *list->verticalScrollBar();
    const QPersistentModelIndex header = rowOf(cue(2, 0)).parent();
    scrollBar.setValue(scrollBar.value() + list->visualRect(header).top());
    drainEvents();
    ASSERT_EQ(list->visualRect(header).top(), 0);

    moveRoom(2, u"192.168.77.40"_s);
    EXPECT_FALSE(list->indexOfTag(cue(2, 0)).isValid());
    EXPECT_EQ(list->visualRect(header).top(), 0);
    EXPECT_EQ(scrollBar.maximum(), contentEnd(*list));
}

} // namespace

namespace {

// Whether a source's row is selected, which the list then keeps in place, or nothing is.
class ScrollAnchoringAbove : public ScrollAnchoring, public ::testing::WithParamInterface<bool> { };

} // namespace

// A list short enough to show whole gains items above what shows at its top: there is nothing to
// scroll, so it stays at its top with no room below, its first item in view.
TEST_P(ScrollAnchoringAbove, AListThatShowsWholeStaysAtItsTopWhenItemsComeAbove)
{
    launchWithRooms(3);
    showList();
    list->resize(260, 700);
    if (GetParam())
        list->setCurrentIndex(list->indexOfTag(cue(2, 5)));
    drainEvents();
    QScrollBar &scrollBar = *list->verticalScrollBar();
    ASSERT_EQ(scrollBar.maximum(), 0);

    ASSERT_TRUE(model().localTimers().save(std::nullopt, u"Coffee break"_s, 900));
    ASSERT_TRUE(model().localTimers().save(std::nullopt, u"Doors open"_s, 600));
    drainEvents();
    EXPECT_EQ(scrollBar.value(), 0);
    EXPECT_EQ(scrollBar.maximum(), contentEnd(*list));
    EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).top(), 0);
}

INSTANTIATE_TEST_SUITE_P(Selection, ScrollAnchoringAbove, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "RowSelected" : "NothingSelected"; });
