#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace veltrane {

// A CueTimer server streams JSON status objects, each ended by the byte "$". These bounds keep
// the memory of one connection small whatever the server sends.
inline constexpr qsizetype cueTimerBufferLimit = 1'000'000;
inline constexpr qsizetype cueTimerFramesPerChunkLimit = 128;

// Appends `received` to `buffer` (the caller's bytes after the last "$") and returns every
// complete, non-empty frame now in it, without its "$"; the unfinished rest stays in `buffer`.
// Throws SharedTimerError(response), leaving `buffer` unchanged, when the buffer and the chunk
// together exceed 1,000,000 bytes (tested before any "$" is looked for) or when the chunk
// completes more than 128 frames.
QList<QByteArray> splitCueTimerFrames(QByteArray &buffer, QByteArrayView received);

} // namespace veltrane
