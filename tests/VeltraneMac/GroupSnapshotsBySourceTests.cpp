/*
 * Checks that grouping a mixed list of snapshots by source gives one group per source, each
 * pointing at that source's entries in input order.
 */
#include "tests/support/QtPrinters.h"

#include "VeltraneMac/GroupSnapshotsBySource.h"
#include "model/WatchTimerSnapshot.h"

#include <gtest/gtest.h>

using namespace veltrane;

// Each source's snapshots in their input order, also when another source's come in between.
TEST(GroupSnapshotsBySource, EachSourceKeepsItsOwnInInputOrder)
{
    const QUuid hall = QUuid::createUuid();
    const QUuid room = QUuid::createUuid();
    const QUuid lobby = QUuid::createUuid();
    QList<WatchTimerSnapshot> snapshots;
    for (const QUuid &source : {hall, hall, room, hall, lobby, lobby}) {
        WatchTimerSnapshot snapshot;
        snapshot.sourceID = source;
        snapshots.append(snapshot);
    }
    const QHash<QUuid, SnapshotRefs> groups = groupSnapshotsBySource(snapshots);
    // Builds the expected group from list positions. Groups hold pointers into snapshots, so the
    // comparison is by identity, and the list must not change after grouping.
    const auto at = [&snapshots](std::initializer_list<int> places) {
        SnapshotRefs refs;
        for (const int place : places)
            refs.append(&snapshots.at(place));
        return refs;
    };
    EXPECT_EQ(groups.size(), 3);
    EXPECT_EQ(groups.value(hall), at({0, 1, 3}));
    EXPECT_EQ(groups.value(room), at({2}));
    EXPECT_EQ(groups.value(lobby), at({4, 5}));
}
