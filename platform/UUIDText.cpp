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
    // Written digit by digit in one buffer: every saved reading and countdown id carries one, and
    // QUuid's lower-case text would need a second, upper-casing pass.
    static constexpr char16_t hexDigits[] = u"0123456789ABCDEF";
    const quint8 bytes[16]
        = {quint8(uuid.data1 >> 24), quint8(uuid.data1 >> 16), quint8(uuid.data1 >> 8), quint8(uuid.data1),
            quint8(uuid.data2 >> 8), quint8(uuid.data2), quint8(uuid.data3 >> 8), quint8(uuid.data3), uuid.data4[0],
            uuid.data4[1], uuid.data4[2], uuid.data4[3], uuid.data4[4], uuid.data4[5], uuid.data4[6], uuid.data4[7]};
    QString text(36, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    qsizetype position = 0;
    for (const quint8 byte : bytes) {
        if (isHyphenPosition(position))
            out[position++] = u'-';
        out[position++] = hexDigits[byte >> 4];
        out[position++] = hexDigits[byte & 0xF];
    }
    return text;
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
