/*
 * Cuts a byte stream into frames at each "$" and carries the unfinished tail from one call to the
 * next in the caller's buffer.
 */
#include "readers/CueTimerFrames.h"

#include "model/SharedTimerError.h"

namespace veltrane {

QList<QByteArray> splitCueTimerFrames(QByteArray &buffer, QByteArrayView received)
{
    if (buffer.size() + received.size() > cueTimerBufferLimit)
        throw SharedTimerError(SharedTimerError::response);
    const qsizetype previousSize = buffer.size();
    buffer.append(received);

    QList<QByteArray> frames;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = buffer.indexOf('$', start);
        if (end < 0)
            break;
        if (end > start)
            frames.append(buffer.sliced(start, end - start));
        start = end + 1;
        if (frames.size() > cueTimerFramesPerChunkLimit) {
            // Nothing has been removed from the front yet, so cutting back to the old length
            // restores the buffer exactly.
            buffer.truncate(previousSize);
            throw SharedTimerError(SharedTimerError::response);
        }
    }
    buffer.remove(0, start);
    return frames;
}

} // namespace veltrane
