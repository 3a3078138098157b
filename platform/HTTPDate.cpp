#include "platform/HTTPDate.h"

#include <algorithm>
#include <array>

namespace veltrane {

namespace {

constexpr std::array<QByteArrayView, 7> dayNames {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<QByteArrayView, 12> monthNames {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Exactly `count` ASCII digits at `position`, or -1.
int digitsAt(QByteArrayView text, qsizetype position, int count)
{
    int value = 0;
    for (int index = 0; index < count; ++index) {
        const char c = text[position + index];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> days {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
qint64 daysSinceUnixEpoch(int year, int month, int day)
{
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400; // years start at 1, so y is never negative
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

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
    const int monthNumber = int(month - monthNames.begin()) + 1;
    const int day = digitsAt(text, 5, 2);
    const int year = digitsAt(text, 12, 4);
    const int hour = digitsAt(text, 17, 2);
    const int minute = digitsAt(text, 20, 2);
    const int second = digitsAt(text, 23, 2);
    // Year 1 at the earliest: the calendar has no year 0.
    if (day < 1 || year < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || day > daysInMonth(year, monthNumber))
        return std::nullopt;
    const qint64 seconds = daysSinceUnixEpoch(year, monthNumber, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Date::fromUnixSeconds(double(seconds));
}

} // namespace veltrane
