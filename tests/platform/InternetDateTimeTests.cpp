#include "tests/support/QtPrinters.h"

#include "platform/InternetDateTime.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace veltrane;

namespace {

TEST(InternetDateTimeTest, ReadsTheExtendedFormWithAZoneOnly)
{
    struct Case {
        const char *text;
        std::optional<double> unixSeconds; // nullopt: no date
    };
    const std::vector<Case> cases {
        {"1994-11-06T08:49:37Z", 784111777},
        {"2001-01-01T00:00:00Z", Date::unixToReference},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"0001-01-01T00:00:00Z", -62135596800},
        // An offset names the same moment as UTC minus the offset.
        {"1994-11-06T03:49:37-05:00", 784111777},
        {"1994-11-06T14:19:37+05:30", 784111777},
        {"1994-11-06T08:49:37+00:00", 784111777},
        // Fractional seconds, as many digits as given.
        {"1994-11-06T08:49:37.5Z", 784111777.5},
        {"1994-11-06T08:49:37.250-05:00", 784111777.25 + 5 * 3600},
        {"1994-11-06T08:49:37.000000Z", 784111777},
        // No zone: local time is no moment.
        {"1994-11-06T08:49:37", std::nullopt},
        {"1994-11-06T08:49:37.5", std::nullopt},
        // Not the extended internet form.
        {"1994-11-06", std::nullopt},
        {"1994-11-06 08:49:37Z", std::nullopt},
        {"1994-11-06t08:49:37Z", std::nullopt},
        {"1994-11-06T08:49:37z", std::nullopt},
        {"19941106T084937Z", std::nullopt},
        {"1994-11-06T08:49Z", std::nullopt},
        {"1994-11-06T08:49:37.Z", std::nullopt},
        {"1994-11-06T08:49:37+0500", std::nullopt},
        {"1994-11-06T08:49:37+05", std::nullopt},
        {"1994-11-06T08:49:37 Z", std::nullopt},
        {" 1994-11-06T08:49:37Z", std::nullopt},
        {"1994-11-06T08:49:37ZZ", std::nullopt},
        {"1994-11-06T08:49:37GMT", std::nullopt},
        {"+1994-11-06T08:49:37Z", std::nullopt},
        // Impossible dates, times and offsets.
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"1994-13-06T08:49:37Z", std::nullopt},
        {"1994-11-00T08:49:37Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"1994-11-06T24:00:00Z", std::nullopt},
        {"1994-11-06T08:60:37Z", std::nullopt},
        {"1994-11-06T08:49:60Z", std::nullopt},
        {"1994-11-06T08:49:37+24:00", std::nullopt},
        {"1994-11-06T08:49:37+05:60", std::nullopt},
        {"1994-11-06T08:49:3\xD9\xA7Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const std::optional<Date> date = parseInternetDateTime(QString::fromUtf8(testCase.text));
        ASSERT_EQ(date.has_value(), testCase.unixSeconds.has_value());
        if (date) {
            EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), *testCase.unixSeconds);
        }
    }
}

} // namespace
