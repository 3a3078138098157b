#include "platform/Json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

enum class Flavour { plain, spicy };

} // namespace

template <> struct veltrane::RawValues<Flavour> {
    static constexpr std::array cases {
        std::pair {Flavour::plain, std::string_view("plain")}, std::pair {Flavour::spicy, std::string_view("spicy")}};
};

namespace veltrane::json {
namespace {

QJsonObject objectOf(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// --- parse -----------------------------------------------------------------------------------

TEST(JsonParse, AcceptsEveryKindOfTopLevelValue)
{
    EXPECT_EQ(parse(R"("hello")"), QJsonValue(u"hello"_s));
    EXPECT_EQ(parse(" 42 \n"), QJsonValue(42));
    EXPECT_EQ(parse("-1.5"), QJsonValue(-1.5));
    EXPECT_EQ(parse("true"), QJsonValue(true));
    EXPECT_EQ(parse("null"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(parse(R"({"a":[1,"x"]})"), QJsonValue(QJsonObject {{u"a"_s, QJsonArray {1, u"x"_s}}}));
    EXPECT_EQ(parse("[]"), QJsonValue(QJsonArray {}));
    EXPECT_EQ(parse(R"("")"), QJsonValue(QString()));
}

TEST(JsonParse, RejectsMalformedInputAndAnythingAfterTheValue)
{
    const char *const inputs[] = {
        "",
        " ",
        "1 2",
        "1,2",
        "1] [2",
        "1],[2",
        R"("a" "b")",
        R"("a"])",
        "[1] [2]",
        R"({"a":1}x)",
        R"({} {})",
        "[1,]",
        "tru",
        "nan",
        "NaN",
        "Infinity",
        "1e400",
        "01",
        "+1",
        "]",
        "[",
        R"("unterminated)",
        "{\"a\":}",
        "1 // note",
        "\"a\xff\"",
    };
    for (const char *input : inputs)
        EXPECT_THROW(parse(input), DecodingError) << input;
}

TEST(JsonParse, EmbeddedNulIsNotAnEndOfInput)
{
    EXPECT_THROW(parse(QByteArrayView("1\0 2", 4)), DecodingError);
    EXPECT_THROW(parse(QByteArrayView("[1]\0[2]", 7)), DecodingError);
    EXPECT_THROW(parse(QByteArrayView("\"a\"\0", 4)), DecodingError);
}

// --- write -----------------------------------------------------------------------------------

TEST(JsonWrite, WritesCompactTextThatParsesBack)
{
    const QJsonValue values[] = {
        QJsonValue(u"a \"quoted\" \u00e9"_s),
        QJsonValue(0.25),
        QJsonValue(qint64(9'007'199'254'740'993)),
        QJsonValue(false),
        QJsonValue(QJsonValue::Null),
        QJsonValue(QJsonObject {{u"k"_s, QJsonArray {1, u"two"_s, QJsonObject {}}}}),
    };
    for (const QJsonValue &value : values) {
        const QByteArray text = write(value);
        EXPECT_FALSE(text.contains('\n')) << text.constData();
        EXPECT_EQ(parse(text), value) << text.constData();
    }
    EXPECT_EQ(write(QJsonValue(u"x"_s)), QByteArray(R"("x")"));
    EXPECT_EQ(write(QJsonObject {{u"a"_s, 1}}), QByteArray(R"({"a":1})"));
}

TEST(JsonWrite, NonFiniteNumberAnywhereFails)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QJsonValue values[] = {
        QJsonValue(nan),
        QJsonValue(inf),
        QJsonValue(-inf),
        QJsonArray {1, nan},
        QJsonObject {{u"a"_s, 1}, {u"b"_s, QJsonObject {{u"list"_s, QJsonArray {u"x"_s, inf}}}}},
    };
    for (const QJsonValue &value : values)
        EXPECT_THROW(write(value), EncodingError);
}

// --- ObjectReader ------------------------------------------------------------------------------

TEST(JsonObjectReader, RefusesAnythingButAnObject)
{
    for (const QJsonValue &value :
        {QJsonValue(QJsonArray {}), QJsonValue(u"{}"_s), QJsonValue(), QJsonValue(QJsonValue::Undefined)})
        EXPECT_THROW(ObjectReader {value}, DecodingError);
}

TEST(JsonObjectReader, ReadsEachTypeAndIgnoresUnknownKeys)
{
    const ObjectReader reader(objectOf(R"({
        "s": "text", "n": 2.5, "i": 7, "b": false, "a": [1], "o": {"x": 1},
        "u": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "d": 86400.5, "e": "spicy",
        "unknown": {"deep": [null]}})"));
    EXPECT_EQ(reader.string(u"s"), u"text"_s);
    EXPECT_EQ(reader.number(u"n"), 2.5);
    EXPECT_EQ(reader.integer(u"i"), 7);
    EXPECT_FALSE(reader.boolean(u"b"));
    EXPECT_EQ(reader.array(u"a"), QJsonArray {1});
    EXPECT_EQ(reader.object(u"o"), (QJsonObject {{u"x"_s, 1}}));
    // Lower-case UUID text is accepted and means the same UUID.
    EXPECT_EQ(reader.uuid(u"u"), QUuid(u"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"_s));
    EXPECT_EQ(reader.date(u"d"), Date::fromReferenceSeconds(86400.5));
    EXPECT_EQ(reader.enumeration<Flavour>(u"e"), Flavour::spicy);
    EXPECT_EQ(reader.optionalEnumeration<Flavour>(u"e"), Flavour::spicy);
}

// The three ways a key can be wrong, for every read: required reads throw for all three;
// optional reads give nullopt for missing and null, and throw for the wrong type.
TEST(JsonObjectReader, MissingNullAndWrongTypeForEveryRead)
{
    using R = const ObjectReader &;
    struct Read {
        const char *name;
        const char *wrongValue;
        std::function<void(const ObjectReader &)> required;
        std::function<bool(const ObjectReader &)> optionalIsEmpty;
    };
    const Read reads[] = {
        {"string", "1", [](R r) { r.string(u"k"); }, [](R r) { return !r.optionalString(u"k"); }},
        {"number", "true", [](R r) { r.number(u"k"); }, [](R r) { return !r.optionalNumber(u"k"); }},
        {"number", "\"1\"", [](R r) { r.number(u"k"); }, [](R r) { return !r.optionalNumber(u"k"); }},
        {"integer", "false", [](R r) { r.integer(u"k"); }, [](R r) { return !r.optionalInteger(u"k"); }},
        {"boolean", "1", [](R r) { r.boolean(u"k"); }, [](R r) { return !r.optionalBoolean(u"k"); }},
        {"boolean", "0", [](R r) { r.boolean(u"k"); }, [](R r) { return !r.optionalBoolean(u"k"); }},
        {"boolean", "\"true\"", [](R r) { r.boolean(u"k"); }, [](R r) { return !r.optionalBoolean(u"k"); }},
        {"array", "{}", [](R r) { r.array(u"k"); }, [](R r) { return !r.optionalArray(u"k"); }},
        {"object", "[]", [](R r) { r.object(u"k"); }, [](R r) { return !r.optionalObject(u"k"); }},
        {"uuid", "\"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}\"", [](R r) { r.uuid(u"k"); },
            [](R r) { return !r.optionalUUID(u"k"); }},
        {"uuid", "1", [](R r) { r.uuid(u"k"); }, [](R r) { return !r.optionalUUID(u"k"); }},
        {"date", "\"2024-01-01\"", [](R r) { r.date(u"k"); }, [](R r) { return !r.optionalDate(u"k"); }},
        {"enumeration", "\"Spicy\"", [](R r) { r.enumeration<Flavour>(u"k"); },
            [](R r) { return !r.optionalEnumeration<Flavour>(u"k"); }},
        {"enumeration", "3", [](R r) { r.enumeration<Flavour>(u"k"); },
            [](R r) { return !r.optionalEnumeration<Flavour>(u"k"); }},
    };
    const ObjectReader missing(objectOf(R"({"other": 1})"));
    const ObjectReader null(objectOf(R"({"k": null})"));
    for (const Read &read : reads) {
        SCOPED_TRACE(std::string(read.name) + " with " + read.wrongValue);
        const ObjectReader wrong(objectOf((std::string(R"({"k": )") + read.wrongValue + "}").c_str()));
        EXPECT_THROW(read.required(missing), DecodingError);
        EXPECT_THROW(read.required(null), DecodingError);
        EXPECT_THROW(read.required(wrong), DecodingError);
        EXPECT_TRUE(read.optionalIsEmpty(missing));
        EXPECT_TRUE(read.optionalIsEmpty(null));
        EXPECT_THROW(read.optionalIsEmpty(wrong), DecodingError);
    }
    EXPECT_FALSE(missing.has(u"k"));
    EXPECT_FALSE(null.has(u"k"));
    EXPECT_TRUE(missing.has(u"other"));
}

TEST(JsonObjectReader, ErrorNamesTheKey)
{
    const ObjectReader reader(objectOf(R"({"startTime": "soon"})"));
    try {
        reader.number(u"startTime");
        FAIL() << "expected a DecodingError";
    } catch (const DecodingError &error) {
        EXPECT_NE(std::string(error.what()).find("startTime"), std::string::npos) << error.what();
    }
}

// --- integers -------------------------------------------------------------------------------

TEST(JsonInteger, IntegralAndWithin64Bits)
{
    struct Case {
        const char *json;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"1.0", 1},
        {"-0.0", 0},
        {"-0", 0},
        {"1e3", 1000},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854777856", std::nullopt},
        {"1.5", std::nullopt},
        {"-0.5", std::nullopt},
        {"1e300", std::nullopt},
        {"true", std::nullopt},
        {"\"7\"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const QJsonValue value = parse(c.json);
        if (c.expected) {
            EXPECT_EQ(readInteger(value), *c.expected);
        } else {
            EXPECT_THROW(readInteger(value), DecodingError);
        }
    }
    // Values built in code rather than parsed follow the same rule.
    EXPECT_EQ(readInteger(QJsonValue(-0.0)), 0);
    EXPECT_EQ(readInteger(QJsonValue(1e18)), qint64(1'000'000'000'000'000'000));
    EXPECT_THROW(readInteger(QJsonValue(std::numeric_limits<double>::quiet_NaN())), DecodingError);
    EXPECT_THROW(readInteger(QJsonValue(0x1p63)), DecodingError);
}

// --- value reads ---------------------------------------------------------------------------------

TEST(JsonValueReads, BooleanIsNeverANumberAndNumberNeverABoolean)
{
    for (const QJsonValue &value : {QJsonValue(true), QJsonValue(false)}) {
        EXPECT_THROW(readNumber(value), DecodingError);
        EXPECT_THROW(readInteger(value), DecodingError);
        EXPECT_THROW(readDate(value), DecodingError);
    }
    for (const QJsonValue &value : {QJsonValue(0), QJsonValue(1)})
        EXPECT_THROW(readBoolean(value), DecodingError);
}

TEST(JsonValueReads, NullAndUndefinedFailEveryRead)
{
    for (const QJsonValue &value : {QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Undefined)}) {
        EXPECT_THROW(readString(value), DecodingError);
        EXPECT_THROW(readNumber(value), DecodingError);
        EXPECT_THROW(readBoolean(value), DecodingError);
        EXPECT_THROW(readObject(value), DecodingError);
        EXPECT_THROW(readArray(value), DecodingError);
        EXPECT_THROW(readEnumeration<Flavour>(value), DecodingError);
    }
}

TEST(JsonValueReads, UUIDTextIsStrict)
{
    const QUuid expected(u"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"_s);
    EXPECT_EQ(readUUID(QJsonValue(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s)), expected);
    EXPECT_EQ(readUUID(QJsonValue(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s)), expected);
    for (const QString &text : {u"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"_s, u" E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s,
             u"E621E1F8C36C495A93FC0C247A3E6E5F"_s, QString()})
        EXPECT_THROW(readUUID(QJsonValue(text)), DecodingError) << text.toStdString();
}

TEST(JsonValueReads, EnumerationTextMustMatchExactly)
{
    EXPECT_EQ(readEnumeration<Flavour>(QJsonValue(u"plain"_s)), Flavour::plain);
    for (const QString &text : {u"Plain"_s, u"plain "_s, u"mild"_s, QString()})
        EXPECT_THROW(readEnumeration<Flavour>(QJsonValue(text)), DecodingError) << text.toStdString();
}

TEST(JsonValueReads, NonFiniteNumberBuiltInCodeIsNoNumber)
{
    EXPECT_THROW(readNumber(QJsonValue(std::numeric_limits<double>::infinity())), DecodingError);
    EXPECT_THROW(readDate(QJsonValue(std::numeric_limits<double>::quiet_NaN())), DecodingError);
}

// --- writing helpers -------------------------------------------------------------------------

TEST(JsonWritingHelpers, RoundTripThroughTheReads)
{
    const QUuid uuid(u"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"_s);
    EXPECT_EQ(toJSON(uuid), QJsonValue(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s));
    EXPECT_EQ(readUUID(toJSON(uuid)), uuid);

    const Date date = Date::fromReferenceSeconds(-1234.75);
    EXPECT_EQ(toJSON(date), QJsonValue(-1234.75));
    EXPECT_EQ(readDate(parse(write(toJSON(date)))), date);

    EXPECT_EQ(enumToJSON(Flavour::spicy), QJsonValue(u"spicy"_s));
    EXPECT_EQ(readEnumeration<Flavour>(enumToJSON(Flavour::plain)), Flavour::plain);
}

} // namespace
} // namespace veltrane::json
