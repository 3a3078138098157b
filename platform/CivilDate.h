#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>

// The proleptic Gregorian calendar and fixed-width digit fields, shared by the date parsers.
namespace veltrane::civil {

inline bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` is 1...12.
inline int daysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> days {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given day; `year` is 1 or later.
inline qint64 daysSinceUnixEpoch(int year, int month, int day)
{
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400; // years start at 1, so y is never negative
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

// Exactly `count` ASCII digits at `position` (which the caller has checked lie inside `text`),
// or -1.
inline int digitsAt(QByteArrayView text, qsizetype position, int count)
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

// Whether year, month, day, hour, minute and second name a moment that exists (year 1 at the
// earliest, no leap second).
inline bool isValidDateTime(int year, int month, int day, int hour, int minute, int second)
{
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) && hour >= 0
        && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

} // namespace veltrane::civil
