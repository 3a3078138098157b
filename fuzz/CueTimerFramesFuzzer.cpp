// A CueTimer byte stream cut into chunks at places the fuzzer picks, as TCP may deliver it. The
// frames must not depend on where the stream was cut: what the chunks give, in order, is what the
// whole stream gives at once, and the same unfinished rest stays buffered.

#include "FuzzCheck.h"

#include "model/SharedTimerError.h"
#include "readers/CueTimerFrames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The chunk sizes come first (a count of 0 to 16, then that many sizes of 0 to 64 bytes),
    // the stream is the rest.
    if (size == 0)
        return 0;
    const size_t chunkCount = std::min<size_t>(data[0] % 17, size - 1);
    std::vector<size_t> chunkSizes;
    for (size_t i = 0; i < chunkCount; ++i)
        chunkSizes.push_back(data[1 + i] % 65);
    const size_t header = 1 + chunkCount;
    const QByteArray stream(reinterpret_cast<const char *>(data + header), qsizetype(size - header));

    QByteArray wholeBuffer;
    std::optional<QList<QByteArray>> wholeFrames;
    try {
        wholeFrames = splitCueTimerFrames(wholeBuffer, stream);
    } catch (const SharedTimerError &) {
        FUZZ_CHECK(wholeBuffer.isEmpty());
    }
    if (wholeFrames) {
        // Frames are the non-empty runs between "$"; the rest is what follows the last "$".
        QByteArray joined;
        for (const QByteArray &frame : *wholeFrames) {
            FUZZ_CHECK(!frame.isEmpty() && !frame.contains('$'));
            joined += frame;
        }
        FUZZ_CHECK(!wholeBuffer.contains('$'));
        FUZZ_CHECK_EQUAL(joined + wholeBuffer, QByteArray(stream).replace("$", ""));
        FUZZ_CHECK(stream.endsWith(wholeBuffer));
    }

    QByteArray buffer;
    QList<QByteArray> frames;
    qsizetype offset = 0;
    size_t next = 0;
    while (offset < stream.size() || next < chunkSizes.size()) {
        // The listed sizes first (empty chunks included), then the rest in one.
        const qsizetype length = next < chunkSizes.size()
            ? std::min(qsizetype(chunkSizes[next++]), stream.size() - offset)
            : stream.size() - offset;
        const QByteArray before = buffer;
        try {
            frames += splitCueTimerFrames(buffer, QByteArrayView(stream).sliced(offset, length));
        } catch (const SharedTimerError &) {
            FUZZ_CHECK_EQUAL(buffer, before);
            // A chunk completes no more frames than the whole stream does.
            FUZZ_CHECK(!wholeFrames.has_value());
            return 0;
        }
        offset += length;
    }
    if (wholeFrames) {
        FUZZ_CHECK(frames == *wholeFrames);
        FUZZ_CHECK_EQUAL(buffer, wholeBuffer);
    }
    return 0;
}
