#pragma once

#include "model/WatchTimerSnapshot.h"

#include <QHash>
#include <QList>
#include <QUuid>

namespace veltrane {

// The snapshots of each source, each list in the input order; a source without snapshots has
// no entry. The sidebar and the menu-bar menu list sources by this.
QHash<QUuid, QList<WatchTimerSnapshot>> groupSnapshotsBySource(const QList<WatchTimerSnapshot> &snapshots);

} // namespace veltrane
