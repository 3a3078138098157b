#include "resi/records/ResiStudioTextRules.h"

#include "platform/UUIDText.h"

namespace veltrane {

bool isCanonicalUUIDString(QStringView text)
{
    return text.size() == 36 && parseUUID(text).has_value();
}

bool hasForbiddenHeaderCharacter(QStringView text)
{
    // Every non-ASCII scalar is above 126, and so is each UTF-16 unit that encodes one: the
    // test can run over code units.
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit < 33 || unit > 126 || unit == u';' || unit == u',' || unit == u'"' || unit == u'\\')
            return true;
    }
    return false;
}

bool isValidCookieValue(QStringView text)
{
    // Without forbidden characters the text is ASCII, one byte per unit.
    return !text.isEmpty() && text.size() <= resiCookieValueByteLimit && !hasForbiddenHeaderCharacter(text);
}

qsizetype utf8ByteCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            count += 1;
        } else if (unit < 0x800) {
            count += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size()
            && QChar::isLowSurrogate(text[i + 1].unicode())) {
            count += 4;
            ++i;
        } else {
            count += 3;
        }
    }
    return count;
}

} // namespace veltrane
