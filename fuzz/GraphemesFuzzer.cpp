// Grapheme counting and cutting, on any well-formed text. A cut at n characters is a prefix of
// the text with min(n, count) characters, never ends inside a surrogate pair, and grows with n
// until it is the whole text.

#include "FuzzCheck.h"

#include "platform/Text.h"
#include "platform/UTF8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte is where to cut (-1 to 40), the rest is the text.
    if (size == 0)
        return 0;
    const qsizetype cut = qsizetype(data[0] % 42) - 1;
    const QString text = decodeUTF8Repairing(QByteArrayView(data + 1, qsizetype(size - 1)));

    const qsizetype count = graphemeCount(text);
    FUZZ_CHECK(count >= 0 && count <= text.size());
    FUZZ_CHECK(count > 0 || text.isEmpty());
    FUZZ_CHECK_EQUAL(graphemePrefix(text, count), text);
    FUZZ_CHECK(graphemePrefix(text, 0).isEmpty());

    const QString prefix = graphemePrefix(text, cut);
    FUZZ_CHECK(text.startsWith(prefix));
    FUZZ_CHECK(prefix.isValidUtf16());
    FUZZ_CHECK(graphemeCount(prefix) == std::clamp<qsizetype>(cut, 0, count));
    if (cut >= 0 && cut < count) {
        const QString longer = graphemePrefix(text, cut + 1);
        FUZZ_CHECK(longer.size() > prefix.size());
        FUZZ_CHECK(longer.startsWith(prefix));
    }
    return 0;
}
