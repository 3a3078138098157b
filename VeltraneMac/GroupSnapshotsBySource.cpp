#include "VeltraneMac/GroupSnapshotsBySource.h"

namespace veltrane {

QHash<QUuid, QList<WatchTimerSnapshot>> groupSnapshotsBySource(const QList<WatchTimerSnapshot> &snapshots)
{
    QHash<QUuid, QList<WatchTimerSnapshot>> groups;
    for (const WatchTimerSnapshot &snapshot : snapshots)
        groups[snapshot.sourceID].append(snapshot);
    return groups;
}

} // namespace veltrane
