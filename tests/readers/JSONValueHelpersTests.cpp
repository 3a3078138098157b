/*
 * Pins down, mostly through tables, which JSON values and clock texts read as numbers and which
 * give nothing. Every table row goes through expectSame, which also tells NaN and negative zero
 * apart from ordinary values. The locale test changes state of the whole process, so it takes its
 * results first, puts the locale back and only then checks them.
 */
#include "readers/JSONValueHelpers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace veltrane {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// An empty `value` is a key that is absent, which must read like Qt's Undefined. An empty
// expectation means that the reader gives nothing.
struct ValueCase {
    const char *name;
    std::optional<QJsonValue> value;
    std::optional<double> number; // readJSONNumber
    std::optional<double> numberOrText; // readJSONNumberOrText; NaN stands for "gives NaN"
};

// NaN never equals itself and -0.0 equals 0.0, so a plain comparison would fail on the first and
// miss the second; isnan and signbit settle both. The ASSERT leaves only this helper, before an
// empty optional is dereferenced, and the caller's loop goes on.
void expectSame(std::optional<double> actual, std::optional<double> expected)
{
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected)
        return;
    if (std::isnan(*expected)) {
        EXPECT_TRUE(std::isnan(*actual));
    } else {
        EXPECT_EQ(*actual, *expected);
        EXPECT_EQ(std::signbit(*actual), std::signbit(*expected));
    }
}

TEST(JSONValueHelpers, ReadNumberAndNumberOrText)
{
    // readJSONNumber takes finite JSON numbers alone. readJSONNumberOrText also takes text, but
    // only if the whole text is a number: no spaces, no trailing characters, no embedded NUL,
    // ASCII digits only. Infinity and NaN are refused as numbers yet accepted as text.
    const ValueCase cases[] = {
        {"number 42", QJsonValue(42), 42, 42},
        {"number 4.5", QJsonValue(4.5), 4.5, 4.5},
        {"true", QJsonValue(true), {}, {}},
        {"false", QJsonValue(false), {}, {}},
        {"null", QJsonValue(QJsonValue::Null), {}, {}},
        {"absent", std::nullopt, {}, {}},
        {"undefined (Qt's missing key)", QJsonValue(QJsonValue::Undefined), {}, {}},
        {"array", QJsonValue(QJsonArray {1}), {}, {}},
        {"object", QJsonValue(QJsonObject {{u"a"_s, 1}}), {}, {}},
        {"number infinity", QJsonValue(inf), {}, {}},
        {"number NaN", QJsonValue(nan), {}, {}},
        {"text 42", QJsonValue(u"42"_s), {}, 42},
        {"text 4.5e1", QJsonValue(u"4.5e1"_s), {}, 45},
        {"text -3", QJsonValue(u"-3"_s), {}, -3},
        {"text +3", QJsonValue(u"+3"_s), {}, 3},
        {"text 5.", QJsonValue(u"5."_s), {}, 5},
        {"text .5", QJsonValue(u".5"_s), {}, 0.5},
        {"text 0x1p3", QJsonValue(u"0x1p3"_s), {}, 8},
        {"text inf", QJsonValue(u"inf"_s), {}, inf},
        {"text -Infinity", QJsonValue(u"-Infinity"_s), {}, -inf},
        {"text nan", QJsonValue(u"nan"_s), {}, nan},
        {"text NAN", QJsonValue(u"NAN"_s), {}, nan},
        {"text leading space", QJsonValue(u" 42"_s), {}, {}},
        {"text leading tab", QJsonValue(u"\t42"_s), {}, {}},
        {"text trailing space", QJsonValue(u"42 "_s), {}, {}},
        {"text trailing newline", QJsonValue(u"42\n"_s), {}, {}},
        {"empty text", QJsonValue(u""_s), {}, {}},
        {"text abc", QJsonValue(u"abc"_s), {}, {}},
        {"text 42abc", QJsonValue(u"42abc"_s), {}, {}},
        {"text with comma decimal", QJsonValue(u"4,5"_s), {}, {}},
        {"text with no-break space", QJsonValue(u"\u00a042"_s), {}, {}},
        {"text with full-width digits", QJsonValue(u"\uff14\uff12"_s), {}, {}},
        {"text 42 then NUL then 7", QJsonValue(QString(u"42\u00007"_s)), {}, {}},
        {"text 42 then NUL", QJsonValue(QString::fromUtf16(u"42\0", 3)), {}, {}},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.name);
        expectSame(readJSONNumber(c.value), c.number);
        expectSame(readJSONNumberOrText(c.value), c.numberOrText);
    }
}

// Selects a locale whose decimal separator is a comma: an installed one, else one compiled into
// `folder` with localedef (build machines often carry only C and POSIX).
bool selectDecimalCommaLocale(const QTemporaryDir &folder)
{
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        return true;
    // Reached only when no such locale is installed. A failed setlocale leaves the current locale
    // as it was, so returning false needs no clean-up.
    const QString localedef = QStandardPaths::findExecutable(u"localedef"_s);
    if (localedef.isEmpty() || !folder.isValid())
        return false;
    QProcess process;
    process.start(localedef, {u"-i"_s, u"de_DE"_s, u"-f"_s, u"UTF-8"_s, folder.filePath(u"de_DE.UTF-8"_s)});
    // False covers both a program that did not start and one still running after 30 seconds. The
    // exit code is not looked at, since setlocale below decides whether the result is usable.
    if (!process.waitForFinished(30'000))
        return false;
    // The C library looks at LOCPATH while setlocale runs, so it is set just for that call and
    // removed afterwards, which keeps the temporary folder out of later look-ups.
    qputenv("LOCPATH", QFile::encodeName(folder.path()));
    const bool selected = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    qunsetenv("LOCPATH");
    return selected;
}

// A process locale with a decimal comma must not change how texts read.
TEST(JSONValueHelpers, NumberTextIgnoresTheProcessLocale)
{
    // A null locale only asks for the current one. The returned text may be overwritten by the
    // next setlocale call, hence the copy in `saved`.
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    const QTemporaryDir folder;
    if (!selectDecimalCommaLocale(folder))
        GTEST_SKIP() << "no locale with a decimal comma is available";
    const std::string decimalPoint = std::localeconv()->decimal_point;
    const auto point = readJSONNumberOrText(QJsonValue(u"4.5"_s));
    const auto comma = readJSONNumberOrText(QJsonValue(u"4,5"_s));
    const auto clock = parseClockText(u"0:05.5");
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // leave the comma locale to the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // Proves that the comma was really in force during the three reads; otherwise they would show
    // nothing.
    ASSERT_EQ(decimalPoint, ",");
    EXPECT_EQ(point, 4.5);
    EXPECT_EQ(comma, std::nullopt);
    EXPECT_EQ(clock, 5.5);
}

struct ClockCase {
    QString text;
    std::optional<double> seconds;
};

TEST(JSONValueHelpers, ParseClockText)
{
    // Two or three parts are needed, and only the last may have a fraction. The first part may
    // exceed 59, as in 90:00 = 5400, the later ones must stay below 60: 1:59:00 is 7140, 1:60:00
    // is nothing. One sign is allowed, also as U+2212, and outer whitespace is dropped. The
    // largest size is 31'536'000 seconds, reached by 8760 hours or 525600 minutes, inclusive in
    // both directions.
    const ClockCase cases[] = {
        {u"5:00"_s, 300},
        {u"0:05.5"_s, 5.5},
        {u"1:02:03"_s, 3723},
        {u"90:00"_s, 5400},
        {u"-1:30"_s, -90},
        {u"\u22121:30"_s, -90},
        {u"\u22121:02:03"_s, -3723},
        {u"+2:00"_s, 120},
        {u" \n1:00\u2028\u3000 "_s, 60},
        {u"- 1:30"_s, std::nullopt},
        {u"+-1:00"_s, std::nullopt},
        {u"--1:00"_s, std::nullopt},
        {u"1:60:00"_s, std::nullopt},
        {u"1:59:00"_s, 7140},
        {u"0:60"_s, std::nullopt},
        {u"0:59.9"_s, 59.9},
        {u"0:59.999"_s, 59.999},
        {u"5"_s, std::nullopt},
        {u"1:2:3:4"_s, std::nullopt},
        {u"1::2"_s, std::nullopt},
        {u":30"_s, std::nullopt},
        {u"1:"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"-"_s, std::nullopt},
        {u"1.5:00"_s, std::nullopt},
        {u"1:00.5:00"_s, std::nullopt},
        {u"0:05."_s, 5},
        {u"0:.5"_s, 0.5},
        {u"0:."_s, std::nullopt},
        {u"0:1.2.3"_s, std::nullopt},
        {u"0:1e1"_s, std::nullopt},
        {u"8760:00:00"_s, 31'536'000},
        {u"8760:00:01"_s, std::nullopt},
        {u"525600:00"_s, 31'536'000},
        {u"525600:01"_s, std::nullopt},
        {u"-8760:00:00"_s, -31'536'000},
        {u"99999999999999999999:00"_s, std::nullopt},
        {u"1:\u0662\u0660"_s, std::nullopt},
        {u"1:\uff10\uff10"_s, std::nullopt},
        {u"\uff11:00"_s, std::nullopt},
        {u"1\uff1a00"_s, std::nullopt},
        {u"1:00 PM"_s, std::nullopt},
        {u"1: 00"_s, std::nullopt},
        {u"1:0x10"_s, std::nullopt},
        {u"1:00\u00000"_s, std::nullopt},
    };
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        expectSame(parseClockText(c.text), c.seconds);
    }
}

TEST(JSONValueHelpers, NegativeZeroKeepsItsSign)
{
    // All three compare equal to 0.0 whatever their sign, so signbit carries the check.
    for (const QString &text : {u"-0:00"_s, u"\u22120:00"_s, u"-0:00:00.0"_s}) {
        const std::optional<double> seconds = parseClockText(text);
        ASSERT_TRUE(seconds.has_value()) << text.toStdString();
        EXPECT_EQ(*seconds, 0.0);
        EXPECT_TRUE(std::signbit(*seconds)) << text.toStdString();
    }
    EXPECT_FALSE(std::signbit(*parseClockText(u"+0:00")));
}

} // namespace
} // namespace veltrane
