#pragma once

#include "model/SharedTimerReading.h"
#include "platform/Date.h"
#include "readers/StagetimerState.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

struct SharedTimerSource;

// One reading per timer of the room, in the room's order; invalid readings are left out.
QList<SharedTimerReading> readStagetimerTimers(const SharedTimerSource &source, Date now, const StagetimerState &state);

// The reading of one timer object, or none when it has no non-empty string "_id". The timer named
// by `currentID` is read from the playback status on the room server's own clock (sampled when
// the status arrived here); every other timer shows its configured "duration".
std::optional<SharedTimerReading> readStagetimerTimer(const QJsonObject &timer, const std::optional<QString> &currentID,
    const StagetimerState &state, const QUuid &sourceID, Date now);

} // namespace veltrane
