/*
 * Checks the stored form of the overlay's style: what toJSON writes, what fromJSON reads and what
 * it refuses. One record with values unlike the defaults serves both for the round trip and as the
 * base for a table of single changes. Decoding takes a record whole or throws json::DecodingError;
 * blinkInOvertime is the one known key that may be missing or null. The last test fixes the raw
 * names and the order of the layout and output enums.
 */
#include "stage/MacStageOutput.h"
#include "stage/StageOverlayStyle.h"

#include "platform/Json.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

using Layout = StageOverlayStyle::Layout;

// A stored style in which every field differs from the default.
QJsonObject storedStyle()
{
    // Parsed anew on each call, so a case can edit its copy freely. The threshold of -3 is
    // deliberate data: decoding asks for a whole number, not for a positive one.
    return json::parse(R"({"layout":"corner","showTitle":false,"transparent":false,"titleColor":"#000001",
        "countdownColor":"#000002","lowTimeColor":"#000003","overtimeColor":"#000004","blinkInOvertime":true,
        "statusColor":"#000005","backgroundColor":"#000006","titleSize":5.5,"countdownSize":40,
        "statusSize":6.25,"lowTimeSeconds":-3,"customCSS":".clock { font-weight: 900; }"})")
        .toObject();
}

} // namespace

TEST(StageOverlayStyleTests, DefaultStyleIsWrittenWithWholeSizesAndWithoutBlink)
{
    // The expected record has no blinkInOvertime, because the flag is unset by default and an
    // unset flag is left out instead of being written as null.
    EXPECT_EQ(json::parse(json::write(StageOverlayStyle().toJSON())),
        json::parse(R"({"layout":"centered","showTitle":true,"transparent":true,"titleColor":"#F5F8FC",
            "countdownColor":"#FFD166","lowTimeColor":"#FFBF6B","overtimeColor":"#FF5C63","statusColor":"#CCD4E0",
            "backgroundColor":"#121923","titleSize":8,"countdownSize":34,"statusSize":7,"lowTimeSeconds":10,
            "customCSS":""})"));
    const QByteArray text = json::write(StageOverlayStyle().toJSON());
    // Once parsed, 8 and 8.0 are equal, so the comparison above cannot tell how a size was
    // written. The text can, and the comma in the pattern rules out a fraction after the 8.
    EXPECT_TRUE(text.contains(R"("titleSize":8,)")) << text.toStdString();
}

TEST(StageOverlayStyleTests, StoredStyleDecodesEveryFieldAndRoundTrips)
{
    const StageOverlayStyle style = StageOverlayStyle::fromJSON(storedStyle());
    EXPECT_EQ(style.layout, Layout::corner);
    EXPECT_FALSE(style.showTitle);
    EXPECT_FALSE(style.transparent);
    EXPECT_EQ(style.titleColor, u"#000001"_s);
    EXPECT_EQ(style.countdownColor, u"#000002"_s);
    EXPECT_EQ(style.lowTimeColor, u"#000003"_s);
    EXPECT_EQ(style.overtimeColor, u"#000004"_s);
    // The flag is optional, so this also demands that it is set; an empty optional does not equal
    // true.
    EXPECT_EQ(style.blinkInOvertime, true);
    EXPECT_EQ(style.statusColor, u"#000005"_s);
    EXPECT_EQ(style.backgroundColor, u"#000006"_s);
    EXPECT_EQ(style.titleSize, 5.5);
    EXPECT_EQ(style.countdownSize, 40);
    EXPECT_EQ(style.statusSize, 6.25);
    EXPECT_EQ(style.lowTimeSeconds, -3);
    EXPECT_EQ(style.customCSS, u".clock { font-weight: 900; }"_s);
    // Ties writing to reading: a field that is decoded correctly but written under another key, or
    // left out, fails here.
    EXPECT_EQ(style.toJSON(), storedStyle());
    EXPECT_FALSE(style == StageOverlayStyle());
}

TEST(StageOverlayStyleTests, DecodingIsStrictExceptForTheBlinkFlag)
{
    // The outer level of blink tells whether decoding succeeds, the inner one what the flag then
    // holds. std::optional<bool>() therefore expects a valid style without a flag, while
    // std::nullopt expects an exception.
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        // Nullopt: the whole record fails.
        std::optional<std::optional<bool>> blink;
    };
    // Inserting replaces the value of a key that is present and adds one that is not, so the same
    // helper serves for wrong types and for the unknown key.
    const auto set = [](const char *key, QJsonValue value) {
        return [key, value](QJsonObject &o) { o.insert(QString::fromUtf8(key), value); };
    };
    // Types are not converted: 1 does not pass for true, nor true for 1, nor the text "8" for a
    // size. For the threshold the value counts and not its spelling, so 10.0 passes as 10 and 10.5
    // throws.
    std::vector<Case> cases {
        {"as stored", [](QJsonObject &) {}, std::optional(true)},
        {"blink false", set("blinkInOvertime", false), std::optional(false)},
        {"blink missing", [](QJsonObject &o) { o.remove(u"blinkInOvertime"_s); }, std::optional<bool>()},
        {"blink null", set("blinkInOvertime", QJsonValue::Null), std::optional<bool>()},
        {"unknown key ignored", set("shadow", u"none"_s), std::optional(true)},
        {"integral threshold written with a fraction", set("lowTimeSeconds", 10.0), std::optional(true)},
        {"blink as text", set("blinkInOvertime", u"true"_s), std::nullopt},
        {"blink as number", set("blinkInOvertime", 1), std::nullopt},
        {"layout differing in case", set("layout", u"Centered"_s), std::nullopt},
        {"unknown layout", set("layout", u"full"_s), std::nullopt},
        {"Boolean as number", set("showTitle", 1), std::nullopt},
        {"colour as number", set("titleColor", 0xFFFFFF), std::nullopt},
        {"size as text", set("titleSize", u"8"_s), std::nullopt},
        {"fractional threshold", set("lowTimeSeconds", 10.5), std::nullopt},
        {"threshold as Boolean", set("lowTimeSeconds", true), std::nullopt},
        {"null style sheet", set("customCSS", QJsonValue::Null), std::nullopt},
    };
    // The keys come from the record itself, so a field added to storedStyle() is tested as
    // required without a new row. The blink flag is skipped because its absence is allowed and has
    // a row above.
    for (const QString &key : storedStyle().keys()) {
        if (key != u"blinkInOvertime")
            cases.push_back({"required key missing", [key](QJsonObject &o) { o.remove(key); }, std::nullopt});
    }
    for (const Case &c : cases) {
        QJsonObject object = storedStyle();
        c.change(object);
        // Written after the change, so a failure shows the record that was decoded. The rows for
        // missing keys share one name and can be told apart by this alone.
        SCOPED_TRACE(::testing::Message() << c.name << ": " << json::write(object).toStdString());
        if (!c.blink) {
            EXPECT_THROW(StageOverlayStyle::fromJSON(object), json::DecodingError);
            // Nothing was decoded, and the checks below dereference blink, which is empty in this
            // branch.
            continue;
        }
        const StageOverlayStyle style = StageOverlayStyle::fromJSON(object);
        EXPECT_EQ(style.blinkInOvertime, *c.blink);
        // An absent flag is written back absent.
        EXPECT_EQ(style.toJSON().contains(u"blinkInOvertime"), c.blink->has_value());
    }
    // A valid record inside an array is refused as well: the object has to be the top-level value.
    EXPECT_THROW(StageOverlayStyle::fromJSON(QJsonArray {storedStyle()}), json::DecodingError);
}

TEST(StageOverlayStyleTests, RawValuesInDeclarationOrder)
{
    EXPECT_EQ(allCases<Layout>(), (std::array {Layout::centered, Layout::split, Layout::corner}));
    EXPECT_EQ(rawValue(Layout::split), u"split"_s);
    EXPECT_EQ(allCases<MacStageOutput>(), (std::array {MacStageOutput::stageMessage, MacStageOutput::html}));
    EXPECT_EQ(fromRawValue<MacStageOutput>(u"html"), MacStageOutput::html);
    EXPECT_EQ(fromRawValue<MacStageOutput>(u"stageMessage"), MacStageOutput::stageMessage);
    // Raw names match by exact case here too, so a stored name in other letters gives nullopt and
    // not a near match.
    EXPECT_EQ(fromRawValue<MacStageOutput>(u"HTML"), std::nullopt);
}
