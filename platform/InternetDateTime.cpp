/*
 * Turns a date-time text of fixed layout into a Date. The first 19 bytes are checked by position,
 * an optional fraction is scanned after them, and the rest must be exactly one zone designator,
 * whose offset then brings the time to UTC.
 */
#include "platform/InternetDateTime.h"

#include "platform/CivilDate.h"

#include <QByteArray>

namespace veltrane {

namespace {

constexpr qsizetype dateTimeLength = 19; // "2024-03-10T09:15:00"

// Seconds east of UTC of a zone designator that fills `zone` exactly, or nullopt.
std::optional<int> zoneOffset(QByteArrayView zone)
{
    if (zone == "Z")
        return 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':')
        return std::nullopt;
    const int hours = civil::digitsAt(zone, 1, 2);
    const int minutes = civil::digitsAt(zone, 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return std::nullopt;
    const int offset = hours * 3600 + minutes * 60;
    return zone[0] == '-' ? -offset : offset;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<Date> parseInternetDateTime(QStringView text)
{
    // Every accepted character is ASCII, so a non-ASCII one fails as a wrong byte below.
    const QByteArray bytes = text.toUtf8();
    // The size is tested first, so the bytes indexed here exist; the one byte beyond 19 is the
    // least a zone needs.
    if (bytes.size() < dateTimeLength + 1 || bytes[4] != '-' || bytes[7] != '-' || bytes[10] != 'T' || bytes[13] != ':'
        || bytes[16] != ':')
        return std::nullopt;
    const int year = civil::digitsAt(bytes, 0, 4);
    const int month = civil::digitsAt(bytes, 5, 2);
    const int day = civil::digitsAt(bytes, 8, 2);
    const int hour = civil::digitsAt(bytes, 11, 2);
    const int minute = civil::digitsAt(bytes, 14, 2);
    const int second = civil::digitsAt(bytes, 17, 2);
    if (!civil::isValidDateTime(year, month, day, hour, minute, second))
        return std::nullopt;

    qsizetype position = dateTimeLength;
    double fraction = 0;
    if (bytes[position] == '.') {
        qsizetype end = position + 1;
        while (end < bytes.size() && isDigit(bytes[end]))
            ++end;
        // A point needs at least one digit after it, so "09:15:00.Z" is refused.
        if (end == position + 1)
            return std::nullopt;
        // "0.250": the digits as a decimal fraction, however many there are.
        fraction = ('0' + bytes.sliced(position, end - position)).toDouble();
        position = end;
    }
    // If the digits ran to the end of the text, the zone is empty and zoneOffset refuses it.
    const std::optional<int> offset = zoneOffset(QByteArrayView(bytes).sliced(position));
    if (!offset)
        return std::nullopt;

    // Local time east of UTC is ahead of it, hence the subtraction: 09:15:00-05:00 gives 33300 +
    // 18000 = 51300 seconds into the day, which is 14:15 UTC.
    const qint64 seconds
        = civil::daysSinceUnixEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *offset;
    return Date::fromUnixSeconds(double(seconds) + fraction);
}

} // namespace veltrane
