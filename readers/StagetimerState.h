#pragma once

#include "platform/Date.h"

#include <QJsonObject>
#include <QList>

#include <optional>

namespace veltrane {

// What a Stagetimer room has told one connection: its timers in the room's order and its last
// accepted playback status. Kept by the connection for as long as it lives.
struct StagetimerState {
    QList<QJsonObject> timers;
    QJsonObject playback;
    // When `playback` arrived on this machine.
    std::optional<Date> playbackSampledAt;
};

} // namespace veltrane
