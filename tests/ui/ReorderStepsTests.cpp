// The steps that bring the sidebar's rows to a new list of countdowns: they reach the new list,
// and only the rows that changed place take a step.
#include "VeltraneMac/ui/ReorderSteps.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

// Row numbers in the steps count in the list as the earlier steps left it, which is why emptying
// two rows reads "remove 1", then "remove 0".
struct ReorderCase {
    const char *name;
    QStringList current;
    QStringList wanted;
    // The steps, as "remove 1", "insert 0 x" or "move 2 0".
    QStringList steps;
};

// Text makes a failed comparison readable and lets one list hold all three kinds, each with the
// fields that matter to it.
QString describe(const ReorderStep &step)
{
    switch (step.kind) {
    case ReorderStep::Kind::remove:
        return u"remove %1"_s.arg(step.row);
    case ReorderStep::Kind::insert:
        return u"insert %1 %2"_s.arg(step.row).arg(step.key);
    case ReorderStep::Kind::move:
        return u"move %1 %2"_s.arg(step.row).arg(step.destination);
    }
    // Reached just for a value outside the three kinds; its empty text matches no expected step.
    return {};
}

TEST(ReorderSteps, ReachTheWantedListMovingOnlyWhatChangedPlace)
{
    // A move's destination is counted with the moved row still in place, so "move 0 4" puts the
    // first of four rows last. The mixed case runs a b c d, remove 1 gives a c d, move 2 0 gives d
    // a c, insert 2 x gives d a x c.
    const ReorderCase cases[] = {
        {"unchanged", {u"a"_s, u"b"_s, u"c"_s}, {u"a"_s, u"b"_s, u"c"_s}, {}},
        {"from nothing", {}, {u"a"_s, u"b"_s}, {u"insert 0 a"_s, u"insert 1 b"_s}},
        {"to nothing", {u"a"_s, u"b"_s}, {}, {u"remove 1"_s, u"remove 0"_s}},
        {"one inserted in the middle", {u"a"_s, u"c"_s}, {u"a"_s, u"b"_s, u"c"_s}, {u"insert 1 b"_s}},
        {"one removed from the middle", {u"a"_s, u"b"_s, u"c"_s}, {u"a"_s, u"c"_s}, {u"remove 1"_s}},
        {"the first goes last", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"b"_s, u"c"_s, u"d"_s, u"a"_s}, {u"move 0 4"_s}},
        {"the last goes first", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"d"_s, u"a"_s, u"b"_s, u"c"_s}, {u"move 3 0"_s}},
        {"two swap", {u"a"_s, u"b"_s}, {u"b"_s, u"a"_s}, {u"move 1 0"_s}},
        {"removed, inserted and moved at once", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"d"_s, u"a"_s, u"x"_s, u"c"_s},
            {u"remove 1"_s, u"move 2 0"_s, u"insert 2 x"_s}},
        {"all replaced", {u"a"_s, u"b"_s}, {u"c"_s}, {u"remove 1"_s, u"remove 0"_s, u"insert 0 c"_s}},
        {"the rest kept in order while one goes and two come", {u"a"_s, u"b"_s, u"c"_s, u"d"_s},
            {u"x"_s, u"a"_s, u"c"_s, u"d"_s, u"y"_s}, {u"remove 1"_s, u"insert 0 x"_s, u"insert 4 y"_s}},
    };
    for (const ReorderCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ReorderStep> steps = reorderSteps(c.current, c.wanted);
        QStringList described;
        QStringList reached = c.current;
        for (const ReorderStep &step : steps) {
            described.append(describe(step));
            // Each step acts on the result of the one before, so a row number that is right for
            // the original list but not for the intermediate one shows up here.
            applyReorderStep(reached, step);
        }
        EXPECT_EQ(reached, c.wanted);
        // Reaching the list is not enough: a plan that removed and reinserted every row would pass
        // the check above and fail this one.
        EXPECT_EQ(described, c.steps);
    }
}

} // namespace
