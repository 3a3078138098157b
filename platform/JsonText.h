#pragma once

#include "platform/RawEnum.h"

#include <QByteArray>
#include <QStringView>
#include <QtGlobal>

#include <string_view>

// Compact JSON text written straight into a buffer, byte for byte what json::write gives for the
// same value (Qt's escaping and number forms), for large records where building QJsonObjects
// first would cost more than the text itself. Object keys must be given in the order QJsonObject
// keeps them: sorted by UTF-16 code unit.
namespace veltrane::json {

void appendString(QByteArray &out, QStringView text);
// Throws EncodingError when the number is NaN or infinite.
void appendNumber(QByteArray &out, double number);
void appendInteger(QByteArray &out, qint64 number);
void appendBoolean(QByteArray &out, bool value);
// `text` is UTF-8.
void appendString(QByteArray &out, std::string_view text);

template <typename E> void appendEnumeration(QByteArray &out, E value)
{
    for (const auto &[c, text] : RawValues<E>::cases) {
        if (c == value)
            return appendString(out, text);
    }
    appendString(out, std::string_view());
}

// The members of one object: `{` on creation, `,` between members, `}` on finish().
class ObjectText {
public:
    explicit ObjectText(QByteArray &out);
    // Writes the key and ':'; the caller then appends the value.
    QByteArray &member(QStringView key);
    void finish() { m_out += '}'; }

private:
    QByteArray &m_out;
    bool m_first = true;
};

} // namespace veltrane::json
