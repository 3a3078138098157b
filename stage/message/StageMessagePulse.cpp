/*
 * Converts a pulse to one newline-ended line of JSON and back. Decoding checks only keys and
 * types; reading a line adds the size, port and text-length limits and turns a rejected line into
 * none instead of an exception.
 */
#include "stage/message/StageMessagePulse.h"

#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/UTF8.h"

#include <QJsonValue>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QByteArray StageMessagePulse::line() const
{
    // Written by hand to keep the keys in their customary order (Qt sorts an object's keys).
    QByteArray bytes = "{\"port\":" + QByteArray::number(port);
    // JSON escapes line breaks inside strings, so a text of several lines still leaves the closing
    // newline as the only one.
    bytes += ",\"original\":" + json::write(QJsonValue(original));
    bytes += ",\"owned\":" + json::write(QJsonValue(owned));
    if (pending)
        bytes += ",\"pending\":" + json::write(QJsonValue(*pending));
    bytes += clean ? ",\"clean\":true}\n" : ",\"clean\":false}\n";
    return bytes;
}

StageMessagePulse StageMessagePulse::decode(QByteArrayView bytes)
{
    const json::ObjectReader reader(json::parse(bytes));
    return StageMessagePulse {
        .port = reader.integer(u"port"),
        .original = reader.string(u"original"),
        .owned = reader.string(u"owned"),
        .pending = reader.optionalString(u"pending"),
        .clean = reader.boolean(u"clean"),
    };
}

std::optional<StageMessagePulse> StageMessagePulse::readLine(QByteArrayView line)
{
    if (line.size() > maximumLineBytes)
        return std::nullopt;
    // Repairing never shortens the bytes, so the raw test above only spares the work.
    const QByteArray utf8 = decodeUTF8Repairing(line).toUtf8();
    // Repair can lengthen the line: a stray 0xFF byte becomes the three bytes of U+FFFD, so a line
    // that passed the first test can fail here.
    if (utf8.size() > maximumLineBytes)
        return std::nullopt;

    StageMessagePulse pulse;
    try {
        pulse = decode(utf8);
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
    if (pulse.port < 1 || pulse.port > 65535)
        return std::nullopt;
    // Counted in user-perceived characters: "e" plus a combining accent is one, though two UTF-16
    // units.
    if (graphemeCount(pulse.original) > maximumTextLength || graphemeCount(pulse.owned) > maximumTextLength)
        return std::nullopt;
    if (pulse.pending && graphemeCount(*pulse.pending) > maximumTextLength)
        return std::nullopt;
    return pulse;
}

} // namespace veltrane
