#include "platform/UTF8.h"

namespace veltrane {

namespace {

// Decodes well-formed UTF-8; each maximal ill-formed subpart becomes one U+FFFD, or, when
// `strict`, ends the decoding with nullopt.
std::optional<QString> decode(QByteArrayView bytes, bool strict)
{
    constexpr char16_t replacement = 0xFFFD;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();

    QString result;
    result.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i++];
        if (lead < 0x80) {
            result.append(QChar(char16_t(lead)));
            continue;
        }

        // Well-formed sequences (Unicode Table 3-7). Only the second byte has a range other
        // than 80..BF; the narrowed ranges shut out overlongs (E0, F0), surrogates (ED) and
        // values past U+10FFFF (F4). C0, C1 and F5..FF never start a sequence.
        int continuation = 0;
        char32_t codePoint = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            codePoint = lead & 0x0F;
            if (lead == 0xE0)
                lower = 0xA0;
            else if (lead == 0xED)
                upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            codePoint = lead & 0x07;
            if (lead == 0xF0)
                lower = 0x90;
            else if (lead == 0xF4)
                upper = 0x8F;
        } else {
            if (strict)
                return std::nullopt;
            result.append(QChar(replacement));
            continue;
        }

        bool complete = true;
        for (int k = 0; k < continuation; ++k) {
            if (i == size || data[i] < lower || data[i] > upper) {
                // The bytes so far are the maximal subpart; the offending byte is not
                // consumed and starts afresh.
                complete = false;
                break;
            }
            codePoint = (codePoint << 6) | (data[i++] & 0x3F);
            lower = 0x80;
            upper = 0xBF;
        }
        if (!complete) {
            if (strict)
                return std::nullopt;
            result.append(QChar(replacement));
            continue;
        }
        if (QChar::requiresSurrogates(codePoint)) {
            result.append(QChar(QChar::highSurrogate(codePoint)));
            result.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            result.append(QChar(char16_t(codePoint)));
        }
    }
    return result;
}

} // namespace

QString decodeUTF8Repairing(QByteArrayView bytes)
{
    return *decode(bytes, false);
}

std::optional<QString> decodeUTF8(QByteArrayView bytes)
{
    return decode(bytes, true);
}

} // namespace veltrane
