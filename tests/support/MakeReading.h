#pragma once

#include "model/SharedTimerReading.h"
#include "model/WatchTimerSnapshot.h"
#include "platform/Date.h"

#include <QString>
#include <QUuid>

namespace veltrane::testing {

// A running countdown reading with `seconds` remaining, titled by its timer id. Tests set the
// fields their case is about on top of it.
inline SharedTimerReading makeReading(
    const QUuid &sourceID, const QString &timerID, double seconds = 60, Date sampledAt = {})
{
    SharedTimerReading reading;
    reading.sourceID = sourceID;
    reading.timerID = timerID;
    reading.title = timerID;
    reading.seconds = seconds;
    reading.metric = SharedTimerMetric::remaining;
    reading.state = SharedTimerState::running;
    reading.sampledAt = sampledAt;
    return reading;
}

// The store's snapshot of the running ProPresenter countdown "Walk-in" in "Main hall": `seconds`
// left when its source last reported at `syncedAt`, connected, carried forward for 15 s.
inline WatchTimerSnapshot makeSnapshot(double seconds, Date syncedAt, const QString &timerID = QStringLiteral("7"))
{
    WatchTimerSnapshot snapshot;
    snapshot.id = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F:") + timerID;
    snapshot.name = QStringLiteral("Walk-in");
    snapshot.source = QStringLiteral("Main hall");
    snapshot.provider = QStringLiteral("proPresenter");
    snapshot.metric = QStringLiteral("remaining");
    snapshot.state = QStringLiteral("running");
    snapshot.seconds = seconds;
    snapshot.referenceAt = syncedAt;
    snapshot.lastSourceSync = syncedAt;
    snapshot.estimate = true;
    snapshot.freshness = 15;
    snapshot.sourceConnected = true;
    return snapshot;
}

} // namespace veltrane::testing
