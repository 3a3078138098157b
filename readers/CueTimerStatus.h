#pragma once

#include "model/SharedTimerReading.h"
#include "platform/Date.h"

#include <QByteArrayView>
#include <QList>
#include <QUuid>

namespace veltrane {

// The most list timers read from one CueTimer status.
inline constexpr qsizetype cueTimerListLimit = 128;

// The readings of one CueTimer status frame (a JSON object with the active timer's "h", "m", "s",
// "speed", "Pause", "name", "Clock", and the current list's "timers" and "listGUID"): the active
// timer first ("active"), then one per list timer ("<list id>/<key>") for the first 128 keys in
// code-point order. Readings that fail isValid() are left out. Throws SharedTimerError(response)
// for a frame over 1,000,000 bytes, one that is not an object, or unreadable "h", "m" or "s";
// json::DecodingError for one that is not JSON. Pure.
QList<SharedTimerReading> readCueTimerStatus(QByteArrayView frame, const QUuid &sourceID, Date now);

} // namespace veltrane
