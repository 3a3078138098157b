// The sidebar list's source menus and row menus, and what they offer.
#include "tests/ui/CountdownListFixture.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Removes one of a source's two countdowns, then restores it, and checks after each step that the
// list's rows and the source's menu agree: the restore entry shows after the removal and is gone
// after the restore.
class ListMenus : public CountdownListFixture { };

TEST_F(ListMenus, SomeCountdownsRemovedLeaveRowsAndOfferTheRestoreInTheMenus)
{
    seedSources({hall});
    launchApp();
    makeList();
    const SharedTimerReading walk = makeReading(hall.id, u"walk-in"_s, 300, clock.now());
    const SharedTimerReading sermon = makeReading(hall.id, u"sermon"_s, 1500, clock.now());
    // Two countdowns, so that removing one leaves the section a row instead of its status item.
    connections.latest(hall.id)->deliver({walk, sermon});
    ASSERT_TRUE(model().removeCountdown(walkIn()));
    drainEvents();
    EXPECT_EQ(describeList(), (QStringList {u"[Main Hall]"_s, u"  sermon / Remaining"_s}));
    EXPECT_EQ(sourceMenu(hall),
        (QStringList {u"Edit Source…"_s, u"Restore Removed Timers"_s, u"---"_s, u"Remove Source…"_s}));

    model().store().restoreRemovedTimers(hall.id);
    connections.latest(hall.id)->deliver({walk, sermon});
    drainEvents();
    // Three lines: the header, sermon and walk-in.
    EXPECT_EQ(describeList().size(), 3) << "the restored row is back";
    EXPECT_EQ(sourceMenu(hall), (QStringList {u"Edit Source…"_s, u"---"_s, u"Remove Source…"_s}));
}

} // namespace
