// The sidebar list keeps the items in view in place while readings and states change.
#include "tests/ui/CountdownListFixture.h"

#include "VeltraneMac/MacLocalTimers.h"

#include <QScrollBar>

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

} // namespace
