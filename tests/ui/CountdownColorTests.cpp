// CountdownColor: green or red only for a finite, non-zero count of the metrics that run down to
// an end, in the colours of the scheme; the primary colour otherwise.
#include "stage/ui/CountdownColor.h"

#include <QPalette>

#include <gtest/gtest.h>

#include <limits>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

using Scheme = CountdownColor::Scheme;

// One row of the table: the three arguments of `accent` and the result it must give. The fields
// are filled by position, so their order matters to each row below.
struct ColorCase {
    const char *name;
    std::optional<double> seconds;
    QString metric;
    Scheme scheme;
    // none: the primary colour.
    std::optional<QColor> accent;
};

// Exact values: QColor compares its 16-bit channels, not what a screen shows. 0.28 is stored as
// 18350, while the nearest 8-bit level, 71, is stored as 18247, so an expectation written with
// 8-bit numbers would not match.
const QColor darkGreen = QColor::fromRgbF(0.28f, 0.87f, 0.53f);
const QColor darkRed = QColor::fromRgbF(1.0f, 0.42f, 0.42f);
const QColor lightGreen = QColor::fromRgbF(0.03f, 0.44f, 0.18f);
const QColor lightRed = QColor::fromRgbF(0.73f, 0.13f, 0.19f);
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(CountdownColor, ColoursByMetricSignAndScheme)
{
    // The edge rows each rule out a shortcut. An infinity passes a plain test for above or below
    // zero, so finiteness needs its own check; -0.0 equals 0.0, so reading the sign bit would
    // wrongly give red.
    const ColorCase cases[] = {
        {"NoSeconds", std::nullopt, u"remaining"_s, Scheme::dark, std::nullopt},
        {"NotANumber", std::numeric_limits<double>::quiet_NaN(), u"remaining"_s, Scheme::dark, std::nullopt},
        {"Infinite", infinity, u"remaining"_s, Scheme::dark, std::nullopt},
        {"NegativeInfinite", -infinity, u"remaining"_s, Scheme::light, std::nullopt},
        {"ExactlyZeroIsPrimary", 0.0, u"remaining"_s, Scheme::dark, std::nullopt},
        {"NegativeZeroIsPrimary", -0.0, u"playbackRemaining"_s, Scheme::dark, std::nullopt},
        {"TimeLeftDark", 12.0, u"remaining"_s, Scheme::dark, darkGreen},
        {"OverTimeDark", -0.5, u"remaining"_s, Scheme::dark, darkRed},
        {"TimeLeftLight", 0.25, u"playbackRemaining"_s, Scheme::light, lightGreen},
        {"OverTimeLight", -30.0, u"playbackRemaining"_s, Scheme::light, lightRed},
        {"Elapsed", 12.0, u"elapsed"_s, Scheme::dark, std::nullopt},
        {"Duration", -12.0, u"duration"_s, Scheme::light, std::nullopt},
        {"Unknown", 12.0, u"unknown"_s, Scheme::dark, std::nullopt},
        {"NoSnapshot", 12.0, QString(), Scheme::dark, std::nullopt},
        {"MetricIsCaseSensitive", 12.0, u"Remaining"_s, Scheme::dark, std::nullopt},
    };
    for (const ColorCase &c : cases) {
        // Names the row in a failure; the expectation does not stop the loop, so one run reports
        // every failing row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CountdownColor::accent(c.seconds, c.metric, c.scheme), c.accent);
    }
}

// Covers the step from a palette to a final colour: the scheme follows from the palette, and where
// there is no accent the result is its WindowText.
TEST(CountdownColor, TakesTheSchemeAndThePrimaryColourFromThePalette)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    QPalette light;
    light.setColor(QPalette::Window, QColor(246, 246, 246));
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));

    EXPECT_EQ(CountdownColor::scheme(dark), Scheme::dark);
    EXPECT_EQ(CountdownColor::scheme(light), Scheme::light);
    EXPECT_EQ(CountdownColor::color(5.0, u"remaining"_s, dark), darkGreen);
    EXPECT_EQ(CountdownColor::color(-5.0, u"remaining"_s, light), lightRed);
    // Two ways to the primary colour: no count at all, then a metric that never takes an accent,
    // even with 5 seconds.
    EXPECT_EQ(CountdownColor::color(std::nullopt, u"remaining"_s, dark), QColor(235, 235, 235));
    EXPECT_EQ(CountdownColor::color(5.0, u"elapsed"_s, light), QColor(20, 20, 20));
}

} // namespace
