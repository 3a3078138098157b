#include "platform/Text.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QList>

#include <limits>
#include <string>

using namespace veltrane;

namespace {

// Readable in failure output, where a QString would print as bytes.
std::string utf8(QStringView text)
{
    return text.toString().toStdString();
}

const QStringView family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const QStringView twoFlags = u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA"; // FR, DE
const QStringView frenchFlag = u"\U0001F1EB\U0001F1F7";

} // namespace

TEST(TextGraphemes, CountsUserPerceivedCharacters)
{
    const struct {
        QStringView text;
        qsizetype count;
    } cases[] = {
        {u"", 0}, {u"abc", 3}, {u"e\u0301", 1}, // letter + combining acute
        {u"e\u0301\u0323x", 2}, // two marks on one letter
        {family, 1}, // ZWJ sequence
        {twoFlags, 2}, // regional indicator pairs
        {u"\U0001F1EB\U0001F1F7\U0001F1E9", 2}, // a flag and a lone indicator
        {u"\U0001F44D\U0001F3FD", 1}, // emoji + skin tone
        {u"\U0001F600", 1}, // astral: two UTF-16 units
        {u"\r\n", 1}, {u"\n\r", 2}, {u"a\r\nb", 3}, {u"\u1100\u1161\u11A8", 1}, // Hangul jamo L V T
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text));
        EXPECT_EQ(graphemeCount(c.text), c.count);
    }
}

TEST(TextGraphemes, PrefixNeverCutsACluster)
{
    const QString familyThenX = family.toString() + u'x';
    const struct {
        QStringView text;
        qsizetype count;
        QStringView expected;
    } cases[] = {
        {familyThenX, 1, family},
        {u"e\u0301x", 1, u"e\u0301"},
        {twoFlags, 1, frenchFlag},
        {u"\r\nx", 1, u"\r\n"},
        {u"ab\U0001F600c", 3, u"ab\U0001F600"},
        {u"abc", 0, u""},
        {u"abc", -1, u""},
        {u"abc", 3, u"abc"},
        {u"abc", 10, u"abc"},
        {u"abcd", 3, u"abc"},
        {u"", 2, u""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text) + " / " + std::to_string(c.count));
        EXPECT_EQ(utf8(graphemePrefix(c.text, c.count)), utf8(c.expected));
    }
}

// An emoji beside a letter of these scripts once split into its two UTF-16 halves.
TEST(TextGraphemes, EmojiBesideComplexScriptsStaysWhole)
{
    const QStringView pray = u"\U0001F64F";
    const QStringView letters[] = {u"\u0928", u"\u0E01", u"\u0F40", u"\u1000", u"\u1780"}; // na, ko kai, ka, ka, ka
    for (const QStringView letter : letters) {
        const QString emojiFirst = pray.toString().append(letter);
        const QString letterFirst = letter.toString().append(pray);
        SCOPED_TRACE(utf8(emojiFirst));
        EXPECT_EQ(graphemeCount(emojiFirst), 2);
        EXPECT_EQ(graphemeCount(letterFirst), 2);
        EXPECT_EQ(utf8(graphemePrefix(emojiFirst, 1)), utf8(pray));
        EXPECT_EQ(utf8(graphemePrefix(letterFirst, 2)), utf8(letterFirst));
    }

    // A long run keeps every emoji whole too.
    const QString run = QString(u'\u0928').append(pray.toString().repeated(150));
    EXPECT_EQ(graphemeCount(run), 151);
    EXPECT_EQ(graphemePrefix(run, 100), run.first(1 + 99 * 2));
}

// Every line of Unicode's GraphemeBreakTest.txt: "÷" marks a boundary, "×" none, between
// hexadecimal code points.
TEST(TextGraphemes, UnicodeGraphemeBreakTestFile)
{
    QFile file(QStringLiteral(VELTRANE_GRAPHEME_BREAK_TEST));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << VELTRANE_GRAPHEME_BREAK_TEST;
    bool anyCase = false;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine());
        const QString body = line.left(line.indexOf(u'#')).trimmed();
        if (body.isEmpty())
            continue;
        anyCase = true;
        SCOPED_TRACE("line " + std::to_string(lineNumber) + ": " + utf8(body));

        QString text;
        QList<qsizetype> boundaries; // UTF-16 offsets that end a cluster
        for (const QString &token : body.split(u' ', Qt::SkipEmptyParts)) {
            if (token == u"\u00F7") {
                if (!text.isEmpty())
                    boundaries.append(text.size());
            } else if (token != u"\u00D7") {
                bool ok = false;
                const char32_t codePoint = token.toUInt(&ok, 16);
                ASSERT_TRUE(ok) << utf8(token);
                text += QString::fromUcs4(&codePoint, 1);
            }
        }

        EXPECT_EQ(graphemeCount(text), boundaries.size());
        for (qsizetype k = 0; k < boundaries.size(); ++k)
            EXPECT_EQ(graphemePrefix(text, k + 1).size(), boundaries[k]) << "cluster " << k + 1;
    }
    EXPECT_TRUE(anyCase);
}

TEST(TextCanonical, EqualUnderCanonicalEquivalence)
{
    EXPECT_TRUE(canonicallyEqual(u"\u00E9", u"e\u0301"));
    EXPECT_TRUE(canonicallyEqual(u"Caf\u00E9 Noir", u"Cafe\u0301 Noir"));
    // Angstrom sign, A with ring, A + combining ring.
    EXPECT_TRUE(canonicallyEqual(u"\u212B", u"\u00C5"));
    EXPECT_TRUE(canonicallyEqual(u"\u212B", u"A\u030A"));
    // Marks of different combining classes in either order.
    EXPECT_TRUE(canonicallyEqual(u"q\u0307\u0323", u"q\u0323\u0307"));
    EXPECT_TRUE(canonicallyEqual(u"", u""));
}

TEST(TextCanonical, DistinctTextsStayDistinct)
{
    EXPECT_FALSE(canonicallyEqual(u"e", u"\u00E9"));
    EXPECT_FALSE(canonicallyEqual(u"\u00E9", u"\u00C9"));
    // Compatibility equivalents are not canonical equivalents.
    EXPECT_FALSE(canonicallyEqual(u"\uFB01", u"fi"));
    EXPECT_FALSE(canonicallyEqual(u"\u00E9", u"\u00E9 "));
}

TEST(TextCompare, OrdersByCodePointNotUTF16Unit)
{
    // U+FF5E is one unit 0xFF5E; U+1F600 is 0xD83D 0xDE00. By UTF-16 unit the emoji would
    // come first.
    EXPECT_LT(compareText(u"\uFF5E", u"\U0001F600"), 0);
    EXPECT_GT(compareText(u"\U0001F600", u"\uFF5E"), 0);
    EXPECT_LT(compareText(u"x\uE000", u"x\U00010000"), 0);
    EXPECT_LT(compareText(u"\U0001F600", u"\U0001F601"), 0);
}

TEST(TextCompare, OrdersTheNFCForms)
{
    EXPECT_EQ(compareText(u"\u00E9", u"e\u0301"), 0);
    EXPECT_EQ(compareText(u"Cafe\u0301", u"Caf\u00E9"), 0);
    // Raw, "e" + U+0301 sorts before "f"; in NFC it is U+00E9, after "f".
    EXPECT_GT(compareText(u"e\u0301", u"f"), 0);
}

TEST(TextCompare, PlainOrdering)
{
    const struct {
        QStringView a;
        QStringView b;
        int sign;
    } cases[] = {
        {u"", u"", 0},
        {u"", u"a", -1},
        {u"a", u"b", -1},
        {u"ab", u"abc", -1},
        {u"Z", u"a", -1}, // case-sensitive code point order
        {u"abc", u"abc", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.a) + " vs " + utf8(c.b));
        const int forward = compareText(c.a, c.b);
        const int backward = compareText(c.b, c.a);
        EXPECT_EQ((forward > 0) - (forward < 0), c.sign);
        EXPECT_EQ((backward > 0) - (backward < 0), -c.sign);
    }
}

TEST(TextTrim, RemovesUnicodeWhiteSpaceAndNewlinesAtBothEnds)
{
    const struct {
        QStringView text;
        QStringView expected;
    } cases[] = {
        {u"  Worship  ", u"Worship"}, {u"\t\n\v\f\rA\r\n", u"A"}, {u"\u0085A\u0085", u"A"}, // next line
        {u"\u2028A\u2029", u"A"}, // line / paragraph separator
        {u"\u00A0A\u3000", u"A"}, // no-break / ideographic space
        {u"\u2003\u202F\u205FA\u1680", u"A"}, {u" a b \u00A0c ", u"a b \u00A0c"}, // inner space kept
        {u" \n\u3000 ", u""}, {u"", u""},
        {u"\u200BA\uFEFF", u"\u200BA\uFEFF"}, // zero-width space and BOM are not white space
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text));
        EXPECT_EQ(utf8(trimmedWhitespaceAndNewlines(c.text)), utf8(c.expected));
    }
}

TEST(TextParseDigits, ReadsDigitRunsWithinTheRange)
{
    constexpr quint64 all = std::numeric_limits<quint64>::max();
    const struct {
        QStringView text;
        quint64 minimum;
        quint64 maximum;
        std::optional<quint64> expected;
    } cases[] = {
        {u"0", 0, 255, 0}, {u"255", 0, 255, 255},
        {u"0000000000000000000000255", 0, 255, 255}, // leading zeros, longer than any number
        {u"256", 0, 255, std::nullopt}, {u"1000000000000000000000000", 0, 255, std::nullopt},
        {u"0", 1, 65535, std::nullopt}, {u"1", 1, 65535, 1},
        {u"7", 0, 5, std::nullopt}, // one digit already past a small maximum
        {u"18446744073709551615", 0, all, all},
        {u"18446744073709551616", 0, all, std::nullopt}, // would wrap in 64 bits
        {u"", 0, 255, std::nullopt}, {u"+1", 0, 255, std::nullopt}, {u"-1", 0, 255, std::nullopt},
        {u" 1", 0, 255, std::nullopt}, {u"1 ", 0, 255, std::nullopt}, {u"1a", 0, 255, std::nullopt},
        {u"\uFF11", 0, 255, std::nullopt}, // full-width 1
        {u"\u0661", 0, 255, std::nullopt}, // Arabic-Indic 1
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text) + " in " + std::to_string(c.minimum) + ".." + std::to_string(c.maximum));
        EXPECT_EQ(parseDigits(c.text, c.minimum, c.maximum), c.expected);
    }
}

TEST(TextParseDecimalInteger, AcceptsStrictDecimal)
{
    const struct {
        QStringView text;
        qint64 value;
    } cases[] = {
        {u"0", 0},
        {u"5", 5},
        {u"+5", 5},
        {u"-5", -5},
        {u"-0", 0},
        {u"007", 7},
        {u"9223372036854775807", std::numeric_limits<qint64>::max()},
        {u"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {u"+0009223372036854775807", std::numeric_limits<qint64>::max()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text));
        const auto parsed = parseDecimalInteger(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.value);
    }
}

TEST(TextParseDecimalInteger, RefusesAnythingElse)
{
    const QStringView cases[] = {
        u"", u"+", u"-", u" 5", u"5 ", u"5\n", u"--5", u"+-5", u"1.0", u"1e3", u"0x10", u"1,000",
        u"\uFF15", // full-width 5
        u"\u0665", // Arabic-Indic 5
        u"9223372036854775808", u"-9223372036854775809", u"99999999999999999999",
        u"18446744073709551616", // 2^64: would wrap to 0 in 64 bits
    };
    for (const auto &text : cases) {
        SCOPED_TRACE(utf8(text));
        EXPECT_FALSE(parseDecimalInteger(text).has_value());
    }
}
