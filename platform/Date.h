#pragma once

#include <chrono>
#include <compare>

namespace veltrane {

// A span of time in seconds, fractional where needed (0.25 s redraws, 4/3 tokens a second).
using Duration = std::chrono::duration<double>;

// A moment on the wall clock, kept as seconds since 2001-01-01 00:00:00 UTC: the number our
// stored JSON has always used for dates.
class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01, both UTC.
    static constexpr double unixToReference = 978'307'200.0;

    constexpr Date() = default;

    static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
    static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - unixToReference); }
    // 0001-01-01 00:00:00 UTC: earlier than any date a source or a user can give.
    static constexpr Date distantPast() { return Date(-63'114'076'800.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return m_seconds; }
    constexpr double timeIntervalSince1970() const { return m_seconds + unixToReference; }

    constexpr Date operator+(Duration d) const { return Date(m_seconds + d.count()); }
    constexpr Date operator-(Duration d) const { return Date(m_seconds - d.count()); }
    constexpr Duration operator-(Date other) const { return Duration(m_seconds - other.m_seconds); }
    constexpr Date &operator+=(Duration d)
    {
        m_seconds += d.count();
        return *this;
    }

    constexpr bool operator==(const Date &) const = default;
    constexpr std::partial_ordering operator<=>(const Date &) const = default;

private:
    constexpr explicit Date(double seconds)
        : m_seconds(seconds)
    {
    }
    double m_seconds = 0;
};

} // namespace veltrane
