/*
 * Formats seconds with formatClockText and feeds the text to parseClockText, so that a change to
 * one that the other does not follow is caught.
 */
#include "model/ClockText.h"
#include "readers/JSONValueHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veltrane;

// What one side writes the other must read back: the parser sees the whole seconds the clock
// shows, with the sign.
TEST(ClockTextRoundTrip, ParserReadsBackTheShownSeconds)
{
    const double values[] = {0.0, -0.0, 0.2, -0.2, 1, 59, 59.5, -59.5, 60, 61.1, -599.01, 3599, 3599.2, -3599.2, 3600,
        3661, -7322.4, 86400, 359'999, 1'000'000.7, 31'535'999.5, 31'536'000, -31'536'000};
    for (const double value : values) {
        const std::optional<double> parsed = parseClockText(formatClockText(value));
        ASSERT_TRUE(parsed.has_value()) << value;
        // The clock rounds away from zero: 59.5 reads back as 60, -59.5 as -60 and 0.2 as 1.
        EXPECT_EQ(*parsed, std::copysign(std::ceil(std::fabs(value)), value)) << value;
        // Needed because -0.0 equals 0.0 in the check above. Negative zero is not below zero, so
        // it must come back without a sign.
        EXPECT_EQ(std::signbit(*parsed), value < 0) << value;
    }
}

TEST(ClockTextRoundTrip, DashReadsAsNoValue)
{
    // The last value is half a second past 31,536,000, which the test above still reads back as a
    // number.
    const std::optional<double> values[] = {
        std::nullopt, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 31'536'000.5};
    for (const std::optional<double> &value : values)
        EXPECT_FALSE(parseClockText(formatClockText(value)).has_value());
}
