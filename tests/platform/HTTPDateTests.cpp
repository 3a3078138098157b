/*
 * Runs parseHTTPDate over a table of texts and compares the result with the Unix second the row
 * expects, or with no date. The accepted rows cover the epoch, a leap day and both ends of the
 * four-digit years. The refused rows differ from the accepted form in one place or use another
 * date form, so they mark how strict the parser must stay.
 */
#include "tests/support/QtPrinters.h"

#include "platform/HTTPDate.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace veltrane;

namespace {

TEST(HTTPDateTest, OnlyTheFixedHTTPFormGivesADate)
{
    struct Case {
        const char *text;
        // Counted from 1970, so a date before it is negative: the year 1 row expects -62135596800,
        // while year 0 gives no date.
        std::optional<double> unixSeconds; // nullopt: no date
    };
    // The 2001 row expects Date::unixToReference itself, which ties that constant to the parser:
    // it must be the Unix time of 1 January 2001, 00:00 GMT.
    const std::vector<Case> cases {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Mon, 01 Jan 2001 00:00:00 GMT", Date::unixToReference},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
        {"Wed, 01 Mar 2000 12:00:00 GMT", 951912000},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        // The day name is not checked against the date.
        {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},
        // The obsolete forms and near misses.
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov  6 08:49:37 1994", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
        {"Sun 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun,  06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        // Another zone, even one at offset zero.
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 PST", std::nullopt},
        // Names spelled exactly, in English.
        {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 NOV 1994 08:49:37 GMT", std::nullopt},
        {"Son, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Okt 1994 08:49:37 GMT", std::nullopt},
        // Impossible dates and times.
        {"Thu, 29 Feb 2023 00:00:00 GMT", std::nullopt},
        {"Mon, 29 Feb 1900 00:00:00 GMT", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Mon, 01 Jan 0000 00:00:00 GMT", std::nullopt},
        {"Mon, 01 Jan 0001 00:00:00 GMT", -62135596800},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
        // Digits only where digits belong.
        {"Sun, 0x Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov +994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:-9:37 GMT", std::nullopt},
        {"Sun, \xD9\xA0\xD9\xA6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const std::optional<Date> date = parseHTTPDate(testCase.text);
        // This has to stop the test on a mismatch: a date where none was expected would make the
        // next check read an empty optional.
        ASSERT_EQ(date.has_value(), testCase.unixSeconds.has_value());
        if (date) {
            // Exact comparison of doubles works here because the values are whole seconds, far
            // below the size where a double loses whole numbers.
            EXPECT_EQ(date->timeIntervalSince1970(), *testCase.unixSeconds);
        }
    }
}

} // namespace
