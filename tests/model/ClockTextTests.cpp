/*
 * Checks formatClockText() against one table of seconds and exact texts. The magnitude is rounded
 * up to whole seconds and written as minutes and seconds, with hours in front from 3600 on. Absent
 * and non-finite values, and magnitudes above 31,536,000, give a dash.
 */
#include "model/ClockText.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

struct ClockCase {
    std::optional<double> seconds;
    QString text;
};

} // namespace

TEST(ClockText, FormatsCeilingOfMagnitudeWithMinusSign)
{
    const QString dash = u"\u2014"_s;
    // Rounding comes before the split into parts: 3599.2 becomes 3600 and so 1:00:00, never 59:60.
    // -3600.5 has the magnitude 3600.5, rounds up to 3601 and gets its sign back. Negative zero
    // has no sign to show.
    const ClockCase cases[] = {
        {std::nullopt, dash},
        {0.0, u"0:00"_s},
        {-0.0, u"0:00"_s},
        {0.2, u"0:01"_s},
        {-0.2, u"\u22120:01"_s},
        {std::numeric_limits<double>::denorm_min(), u"0:01"_s},
        {-1e-9, u"\u22120:01"_s},
        {1.0, u"0:01"_s},
        {59.5, u"1:00"_s},
        {61, u"1:01"_s},
        {-75, u"\u22121:15"_s},
        {600, u"10:00"_s},
        {3599, u"59:59"_s},
        {3599.2, u"1:00:00"_s},
        {3600, u"1:00:00"_s},
        {-3600.5, u"\u22121:00:01"_s},
        {3661, u"1:01:01"_s},
        {86400, u"24:00:00"_s},
        {359'999, u"99:59:59"_s},
        {31'536'000, u"8760:00:00"_s},
        {-31'536'000, u"\u22128760:00:00"_s},
        {31'536'000.5, dash},
        {-31'536'000.5, dash},
        {infinity, dash},
        {-infinity, dash},
        {notANumber, dash},
    };
    for (const ClockCase &c : cases) {
        const QString text = formatClockText(c.seconds);
        // Seventeen significant digits tell any two doubles apart, so the message names the exact
        // input.
        EXPECT_EQ(text, c.text) << "seconds "
                                << (c.seconds ? QString::number(*c.seconds, 'g', 17).toStdString() : "absent");
        EXPECT_FALSE(text.contains(u'-')) << "ASCII hyphen in " << text.toStdString();
    }
}
