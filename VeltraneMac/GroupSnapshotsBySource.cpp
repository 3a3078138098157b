#include "VeltraneMac/GroupSnapshotsBySource.h"

namespace veltrane {

QHash<QUuid, SnapshotRefs> groupSnapshotsBySource(const QList<WatchTimerSnapshot> &snapshots)
{
    QHash<QUuid, SnapshotRefs> groups;
    for (const WatchTimerSnapshot &snapshot : snapshots)
        groups[snapshot.sourceID].append(&snapshot);
    return groups;
}

SnapshotRefs snapshotRefs(const QList<WatchTimerSnapshot> &snapshots)
{
    SnapshotRefs refs;
    refs.reserve(snapshots.size());
    for (const WatchTimerSnapshot &snapshot : snapshots)
        refs.append(&snapshot);
    return refs;
}

} // namespace veltrane
