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

class ScrollAnchoring : public CountdownListFixture { };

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
// it reads them again) and they come back where they showed, its header in view or just above it,
// its row selected or another one far up.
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

    const EditCase cases[] = {
        {"a new name", true, false},
        {"a new address", false, true},
        {"a new name and address", true, true},
    };
    int run = 0;
    for (const EditCase &c : cases)
        for (const int headerTop : {20, -50})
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

                const SharedTimerSource saved = model().store().sources().at(4);
                TimerStore::SourceForm form;
                form.id = saved.id;
                form.name = c.newName ? u"Room E %1"_s.arg(run) : saved.name;
                form.endpoint = c.newAddress ? u"192.168.77.%1"_s.arg(40 + run % 2) : saved.endpoint.absoluteString();
                runCoroutine(model().store().saveSource(form));
                drainEvents();
                EXPECT_NEAR(list->visualRect(header).top(), headerTop, 1) << "saved";
                EXPECT_EQ(list->indexOfTag(cue(4, 0)).isValid(), !c.newAddress);

                connections.latest(room(4).id)->deliver(cues(4, 6));
                drainEvents();
                EXPECT_PRED2(near, tops(), before) << "read again";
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

        TimerStore::SourceForm form;
        form.id = room(4).id;
        form.name = room(4).name;
        form.endpoint = u"192.168.77.%1"_s.arg(40 + run);
        runCoroutine(model().store().saveSource(form));
        drainEvents();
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

    TimerStore::SourceForm form;
    form.id = room(2).id;
    form.name = room(2).name;
    form.endpoint = u"192.168.77.40"_s;
    runCoroutine(model().store().saveSource(form));
    drainEvents();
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
