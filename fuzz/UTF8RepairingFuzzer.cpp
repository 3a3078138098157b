// The repairing UTF-8 decoder against the strict one. On well-formed input both give the same
// text; on any input the repaired text is well-formed UTF-16 whose UTF-8 the strict decoder
// accepts, and a byte appended after the input only adds its own character.

#include "FuzzCheck.h"

#include "platform/UTF8.h"

#include <cstddef>
#include <cstdint>

using namespace veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString repaired = decodeUTF8Repairing(bytes);
    const std::optional<QString> strict = decodeUTF8(bytes);

    FUZZ_CHECK(repaired.isValidUtf16());
    const std::optional<QString> reencoded = decodeUTF8(repaired.toUtf8());
    FUZZ_CHECK(reencoded.has_value());
    FUZZ_CHECK_EQUAL(*reencoded, repaired);

    if (strict) {
        FUZZ_CHECK_EQUAL(repaired, *strict);
        FUZZ_CHECK_EQUAL(strict->toUtf8(), bytes);
    } else {
        FUZZ_CHECK(repaired.contains(QChar::ReplacementCharacter));
    }
    // An ASCII byte never continues a sequence, so an unfinished one at the end is repaired the
    // same way with or without it.
    FUZZ_CHECK_EQUAL(decodeUTF8Repairing(bytes + 'A'), repaired + u'A');
    return 0;
}
