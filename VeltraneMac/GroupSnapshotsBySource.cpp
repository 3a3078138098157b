#include "VeltraneMac/GroupSnapshotsBySource.h"

namespace veltrane {

QHash<QUuid, SnapshotRefs> groupSnapshotsBySource(const QList<WatchTimerSnapshot> &snapshots)
{
    QHash<QUuid, SnapshotRefs> groups;
    // A source's snapshots mostly come one after the other: its group is looked up once per run.
    SnapshotRefs *group = nullptr;
    QUuid groupSource;
    for (const WatchTimerSnapshot &snapshot : snapshots) {
        if (!group || snapshot.sourceID != groupSource) {
            groupSource = snapshot.sourceID;
            group = &groups[groupSource];
        }
        group->append(&snapshot);
    }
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
