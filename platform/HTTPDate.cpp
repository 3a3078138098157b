/*
 * Turns the text of an HTTP date into a point in time without using any locale. The length and
 * separators are checked first, which keeps every later slice within the 29 bytes; then come the
 * names, and last the numbers as a whole date.
 */
#include "platform/HTTPDate.h"

#include "platform/CivilDate.h"

#include <algorithm>
#include <array>

namespace veltrane {

namespace {

constexpr std::array<QByteArrayView, 7> dayNames {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// The order matters here, unlike in dayNames: the position gives the month's number.
constexpr std::array<QByteArrayView, 12> monthNames {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::optional<Date> parseHTTPDate(QByteArrayView text)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT": 29 bytes with every separator at a fixed place.
    if (text.size() != 29 || text.sliced(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' '
        || text[19] != ':' || text[22] != ':' || text.sliced(25) != " GMT")
        return std::nullopt;
    if (std::find(dayNames.begin(), dayNames.end(), text.first(3)) == dayNames.end())
        return std::nullopt;
    const auto month = std::find(monthNames.begin(), monthNames.end(), text.sliced(8, 3));
    if (month == monthNames.end())
        return std::nullopt;
    // "Nov" is at index 10, which makes month 11.
    const int monthNumber = int(month - monthNames.begin()) + 1;
    const int day = civil::digitsAt(text, 5, 2);
    const int year = civil::digitsAt(text, 12, 4);
    const int hour = civil::digitsAt(text, 17, 2);
    const int minute = civil::digitsAt(text, 20, 2);
    const int second = civil::digitsAt(text, 23, 2);
    // Year 1 at the earliest: the calendar has no year 0.
    if (!civil::isValidDateTime(year, monthNumber, day, hour, minute, second))
        return std::nullopt;
    // For the example above: 9075 days * 86400 + 8 * 3600 + 49 * 60 + 37 = 784111777.
    const qint64 seconds
        = civil::daysSinceUnixEpoch(year, monthNumber, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Date::fromUnixSeconds(double(seconds));
}

} // namespace veltrane
