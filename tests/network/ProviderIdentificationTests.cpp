/*
 * Tests the rule for a computer's name and the reading of that name from ProPresenter's version
 * answer. The first two tests take plain text, for the name rule and for the character check. The
 * other two take JSON, where the name is given only if the description and api_version fit as
 * well.
 */
#include "tests/support/QtPrinters.h"

#include "network/records/ProviderIdentification.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

// A family of four: one character, eleven UTF-16 units.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s;

// The parameter is a JSON value and not a text, so that rows can pass 42 or null as the name.
QJsonObject proPresenterVersion(const QJsonValue &name = u"Stage Left"_s)
{
    return QJsonObject {
        {u"name"_s, name},
        {u"platform"_s, u"mac"_s},
        {u"os_version"_s, u"14.5.0"_s},
        {u"host_description"_s, u"ProPresenter 18.2"_s},
        {u"api_version"_s, u"v1"_s},
    };
}

} // namespace

TEST(ProviderIdentification, ValidComputerName)
{
    // Trimming takes spaces, tabs and other space separators but no line breaks;
    // QString::trimmed() would strip the trailing CR LF too and break that row. The limit is 255
    // UTF-8 bytes after trimming: 85 euro signs of 3 bytes make 255 and pass, 86 make 258 and
    // don't. The NUL row gives the length 9, since the text would otherwise end at the NUL.
    const struct {
        const char *name;
        std::optional<QString> input;
        std::optional<QString> expected;
    } cases[] = {
        {"no text", std::nullopt, std::nullopt},
        {"plain", u"Stage Left"_s, u"Stage Left"_s},
        {"spaces and tabs around", u" \t Stage Left\t "_s, u"Stage Left"_s},
        {"other space separators around", u"\u00A0Booth\u3000"_s, u"Booth"_s},
        {"non-ASCII and emoji kept", u"Caf\u00E9 \U0001F39B"_s, u"Caf\u00E9 \U0001F39B"_s},
        {"empty", u""_s, std::nullopt},
        {"only spaces", u"  \t "_s, std::nullopt},
        {"line feed inside", u"Booth\nMac"_s, std::nullopt},
        {"trailing CR LF is not trimmed", u"Booth\r\n"_s, std::nullopt},
        {"leading line feed", u"\nBooth"_s, std::nullopt},
        {"vertical tab", u"Booth\u000BMac"_s, std::nullopt},
        {"form feed", u"Booth\u000C"_s, std::nullopt},
        {"next line", u"Booth\u0085Mac"_s, std::nullopt},
        {"line separator", u"Booth\u2028Mac"_s, std::nullopt},
        {"paragraph separator", u"Booth\u2029Mac"_s, std::nullopt},
        {"bell", u"Booth\u0007"_s, std::nullopt},
        {"NUL", QStringView(u"Booth\0Mac", 9).toString(), std::nullopt},
        {"zero-width space (format)", u"Booth\u200BMac"_s, std::nullopt},
        {"soft hyphen (format)", u"Booth\u00ADMac"_s, std::nullopt},
        {"astral tag character (format)", u"Booth\U000E0041"_s, std::nullopt},
        {"255 bytes", u"a"_s.repeated(255), u"a"_s.repeated(255)},
        {"256 bytes", u"a"_s.repeated(256), std::nullopt},
        {"255 bytes of three-byte characters", u"\u20AC"_s.repeated(85), u"\u20AC"_s.repeated(85)},
        {"258 bytes of three-byte characters", u"\u20AC"_s.repeated(86), std::nullopt},
        {"255 bytes once trimmed", u"  "_s + u"a"_s.repeated(255) + u"\t"_s, u"a"_s.repeated(255)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validComputerName(c.input), c.expected);
    }
}

// Format characters count as well as controls. U+E0001 takes two UTF-16 units, so a look at single
// units would see surrogates and miss it. U+2028 doesn't count here, so validComputerName, which
// refuses it, needs more than this check.
TEST(ProviderIdentification, ContainsControlCharacters)
{
    const struct {
        QString text;
        bool expected;
    } cases[] = {
        {u"Stage Left"_s, false},
        {u""_s, false},
        {u"\U0001F39B"_s, false},
        {u"a\tb"_s, true},
        {u"\u007F"_s, true},
        {u"\u009F"_s, true},
        {u"\u200D"_s, true},
        {u"\uFEFF"_s, true},
        {u"\U000E0001"_s, true},
        {u"\u2028"_s, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(containsControlCharacters(c.text), c.expected) << c.text.toStdString();
}

// A bad name gives nothing at all here, unlike in identifyProPresenter, which then keeps the
// identity and leaves out the name.
TEST(ProviderIdentification, ParseProPresenterComputerName)
{
    // Builds a fresh accepted answer for each call, so one row's edit can't reach another.
    const auto changed = [](std::function<void(QJsonObject &)> change) {
        QJsonObject version = proPresenterVersion();
        change(version);
        return version;
    };
    const auto described = [&changed](const QString &description) {
        return changed([description](QJsonObject &v) { v.insert(u"host_description"_s, description); });
    };
    // The description's limit counts characters as a reader sees them. "ProPresenter " has 13, and
    // 87 families bring it to 100, though that is 13 + 87 * 11 = 970 UTF-16 units; 88 families
    // make 101 and are refused. A limit on QString::size() would break the row of 100.
    const struct {
        const char *name;
        QJsonValue answer;
        std::optional<QString> expected;
    } cases[] = {
        {"ProPresenter's answer", proPresenterVersion(), u"Stage Left"_s},
        {"name trimmed", proPresenterVersion(u"  Stage Left "_s), u"Stage Left"_s},
        {"unknown keys ignored", changed([](QJsonObject &v) { v.insert(u"extra"_s, 1); }), u"Stage Left"_s},
        {"description of 100 characters", described(u"ProPresenter "_s + family.repeated(87)), u"Stage Left"_s},
        {"description of 101 characters", described(u"ProPresenter "_s + family.repeated(88)), std::nullopt},
        {"ProPresenter only in lower case", described(u"propresenter 18"_s), std::nullopt},
        {"description not text", changed([](QJsonObject &v) { v.insert(u"host_description"_s, 18); }), std::nullopt},
        {"no description", changed([](QJsonObject &v) { v.remove(u"host_description"_s); }), std::nullopt},
        {"api_version v2", changed([](QJsonObject &v) { v.insert(u"api_version"_s, u"v2"_s); }), std::nullopt},
        {"api_version V1", changed([](QJsonObject &v) { v.insert(u"api_version"_s, u"V1"_s); }), std::nullopt},
        {"api_version a number", changed([](QJsonObject &v) { v.insert(u"api_version"_s, 1); }), std::nullopt},
        {"no api_version", changed([](QJsonObject &v) { v.remove(u"api_version"_s); }), std::nullopt},
        {"no name", changed([](QJsonObject &v) { v.remove(u"name"_s); }), std::nullopt},
        {"name a number", proPresenterVersion(42), std::nullopt},
        {"name null", proPresenterVersion(QJsonValue::Null), std::nullopt},
        {"name with a line break", proPresenterVersion(u"Stage\nLeft"_s), std::nullopt},
        {"name of 256 bytes", proPresenterVersion(u"a"_s.repeated(256)), std::nullopt},
        {"not an object", QJsonArray {proPresenterVersion()}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseProPresenterComputerName(c.answer), c.expected);
    }
}

// Spaces at both ends and the words before ProPresenter stay in the result, so any trimming is
// left to the caller.
TEST(ProviderIdentification, HostDescriptionIsGivenUnchanged)
{
    QJsonObject version = proPresenterVersion();
    version.insert(u"host_description"_s, u"  Media Server ProPresenter 7.16 "_s);
    EXPECT_EQ(proPresenterHostDescription(version), u"  Media Server ProPresenter 7.16 "_s);
}
