#include "platform/UUIDText.h"

namespace veltrane {

namespace {

bool isHyphenPosition(qsizetype i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

bool isASCIIHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUUID(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool ok = isHyphenPosition(i) ? text[i] == u'-' : isASCIIHexDigit(text[i]);
        if (!ok)
            return std::nullopt;
    }
    // The shape is checked above; QUuid only converts the digits.
    return QUuid::fromString(text);
}

} // namespace veltrane
