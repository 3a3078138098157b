/*
 * Checks four small text rules for Resi data: the UUID form, the characters allowed in a header
 * value, the limits of a cookie value and the length in UTF-8. The tables sit mainly on the edges
 * of these rules.
 */
#include "resi/records/ResiStudioTextRules.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QString>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

// Only 8-4-4-4-12 hexadecimal digits with hyphens pass, in upper, lower or mixed case. One row
// moves a hyphen but keeps the length of 36, and one ends in a full-width F, so neither a length
// check nor a Unicode-wide letter test would be enough.
TEST(ResiStudioTextRules, CanonicalUUIDString)
{
    const struct {
        QString text;
        bool canonical;
    } cases[] = {
        {u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s, true},
        {u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s, true},
        {u"e621E1F8-c36c-495A-93fc-0C247A3E6E5F"_s, true},
        {u" E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s, false},
        {u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F "_s, false},
        {u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n"_s, false},
        {u"E621E1F8C36C495A93FC0C247A3E6E5F"_s, false},
        {u"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"_s, false},
        {u"E621E1F8-C36C-495A-93FC-0C247A3E6E5"_s, false},
        {u"E621E1F8-C36C-495A-93FC-0C247A3E6E5FF"_s, false},
        {u"G621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s, false},
        {u"E621E1F8C-36C-495A-93FC-0C247A3E6E5F"_s, false},
        {u"E621E1F8-C36C-495A-93FC-0C247A3E6E5\uFF26"_s, false},
        {u""_s, false},
    };
    for (const auto &test : cases)
        EXPECT_EQ(isCanonicalUUIDString(test.text), test.canonical) << test.text.toStdString();
}

// Printable ASCII from 33 to 126 passes except semicolon, comma, quotation mark and backslash.
// Empty text holds no forbidden character, so its length has to be judged separately, as
// isValidCookieValue does.
TEST(ResiStudioTextRules, ForbiddenHeaderCharacters)
{
    const struct {
        QString text;
        bool forbidden;
    } cases[] = {
        {u""_s, false},
        {u"abcXYZ019-._~+/="_s, false},
        {u"!"_s, false}, // 33, the first allowed
        {u"~"_s, false}, // 126, the last allowed
        {u"'()*<>?@[]^`{|}:"_s, false},
        {u"a b"_s, true}, // 32
        {u"a\tb"_s, true},
        {u"a\rb"_s, true},
        {u"a\nb"_s, true},
        {QString(QChar(0)), true},
        {u"a\u007Fb"_s, true}, // DEL, 127
        {u"a\u0080b"_s, true},
        {u"caf\u00E9"_s, true},
        {u"a\u00A0b"_s, true},
        {u"\U0001F600"_s, true},
        {u"a;b"_s, true},
        {u"a,b"_s, true},
        {u"a\"b"_s, true},
        {u"a\\b"_s, true},
    };
    for (const auto &test : cases)
        EXPECT_EQ(hasForbiddenHeaderCharacter(test.text), test.forbidden) << test.text.toStdString();
}

TEST(ResiStudioTextRules, CookieValueLength)
{
    EXPECT_TRUE(isValidCookieValue(u"a"));
    EXPECT_TRUE(isValidCookieValue(QString(16384, u'a')));
    EXPECT_FALSE(isValidCookieValue(QString(16385, u'a')));
    EXPECT_FALSE(isValidCookieValue(u""));
    // Only 101 characters long, so the semicolon alone makes it fail.
    EXPECT_FALSE(isValidCookieValue(QString(100, u'a') + u';'));
    EXPECT_FALSE(isValidCookieValue(u"t\u00F6ken"));
}

// Lone surrogates count as three bytes each, also when a low one comes before a high one: that
// order makes no pair, hence 6 and not 4.
TEST(ResiStudioTextRules, UTF8ByteCount)
{
    const struct {
        QString text;
        qsizetype bytes;
    } cases[] = {
        {u""_s, 0},
        {u"abc"_s, 3},
        {u"\u00E9"_s, 2},
        {u"\u07FF"_s, 2},
        {u"\u0800"_s, 3},
        {u"\u20AC"_s, 3},
        {u"\uFFFF"_s, 3},
        {u"\U0001F600"_s, 4},
        {u"a\U0001F468\u200D\U0001F469"_s, 1 + 4 + 3 + 4},
        {QString(QChar(0xD800)), 3}, // an unpaired surrogate is written as U+FFFD
        {QString(QChar(0xDC00)) + QChar(0xD800), 6},
    };
    for (const auto &test : cases)
        EXPECT_EQ(utf8ByteCount(test.text), test.bytes) << test.text.toStdString();
    // Checks the count against Qt's own encoder on one character of each length: 1 + 2 + 3 + 4 =
    // 10.
    EXPECT_EQ(utf8ByteCount(u"a\u00E9\u20AC\U0001F600"), QString(u"a\u00E9\u20AC\U0001F600"_s).toUtf8().size());
}
