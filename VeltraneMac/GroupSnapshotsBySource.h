#pragma once

#include "model/WatchTimerSnapshot.h"

#include <QHash>
#include <QList>
#include <QUuid>

namespace veltrane {

// Snapshots held by address: grouping a thousand of them copies none.
using SnapshotRefs = QList<const WatchTimerSnapshot *>;

// The snapshots of each source, each list in the input order, pointing into `snapshots` (which
// must outlive them, hence no temporary); a source without snapshots has no entry. The sidebar
// and the menu-bar menu list sources by this.
QHash<QUuid, SnapshotRefs> groupSnapshotsBySource(const QList<WatchTimerSnapshot> &snapshots);
QHash<QUuid, SnapshotRefs> groupSnapshotsBySource(QList<WatchTimerSnapshot> &&snapshots) = delete;

// Every snapshot of `snapshots`, in order; the same rule.
SnapshotRefs snapshotRefs(const QList<WatchTimerSnapshot> &snapshots);
SnapshotRefs snapshotRefs(QList<WatchTimerSnapshot> &&snapshots) = delete;

} // namespace veltrane
