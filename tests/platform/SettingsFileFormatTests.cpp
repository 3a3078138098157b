/*
 * Holds the settings file writer to a slower model built from Qt's JSON classes. Each set of
 * values is encoded both ways and the bytes must match. The bytes are then decoded and compared
 * with what went in, apart from texts that Qt's parser alters. Data also goes through the quick
 * compact-JSON check, whose yes must agree with a real parse and rewrite by Qt. Inputs come from a
 * fixed list of edge cases, a seeded generator and one sample library.
 */
#include "platform/CompactJSON.h"
#include "platform/SettingsFileFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

// How the settings file was written before it was laid out by hand: the whole object built with
// Qt's JSON classes and written indented. Every byte must stay the same.
QJsonObject referenceEntry(const SettingsValue &value)
{
    // One overload per type a setting can have. Each returns an object with a single member whose
    // name is the type tag, so the tag alone tells a reader how to take the value.
    struct Encoder {
        QJsonObject operator()(const QByteArray &data) const
        {
            // Data is embedded as JSON only if Qt would write back the very same bytes.
            // {"b":1,"a":2} parses, but QJsonObject sorts its keys and gives {"a":2,"b":1}, so it
            // goes to base64 instead. A bare 1 or "top" fails the first test and goes there too.
            if (data.startsWith('{') || data.startsWith('[')) {
                QJsonParseError error;
                const QJsonDocument document = QJsonDocument::fromJson(data, &error);
                if (error.error == QJsonParseError::NoError && document.toJson(QJsonDocument::Compact) == data)
                    return {{u"json"_s, document.isObject() ? QJsonValue(document.object()) : document.array()}};
            }
            return {{u"data"_s, QString::fromLatin1(data.toBase64())}};
        }
        QJsonObject operator()(const QString &text) const { return {{u"string"_s, text}}; }
        QJsonObject operator()(bool flag) const { return {{u"bool"_s, flag}}; }
        QJsonObject operator()(qint64 integer) const { return {{u"int"_s, integer}}; }
        QJsonObject operator()(double number) const
        {
            // Doubles are stored as text because JSON numbers have no infinity or NaN. -0.0 equals
            // 0, so only the sign bit tells it apart. Otherwise the shortest digits that read back
            // as the same double are used, such as 0.1.
            const QString text = number == 0 && std::signbit(number)
                ? u"-0"_s
                : QString::number(number, 'g', QLocale::FloatingPointShortest);
            return {{u"double"_s, text}};
        }
    };
    return std::visit(Encoder {}, value);
}

// QJsonObject orders its own keys, so the order in which the values are visited has no effect on
// the bytes.
QByteArray referenceEncode(const SettingsValues &values)
{
    QJsonObject root;
    for (auto it = values.begin(); it != values.end(); ++it)
        root.insert(it.key(), referenceEntry(it.value()));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Plain == would call NaN different from itself and -0.0 the same as 0.0; both would hide or
// invent a failure. Other types use the variant's ==, which is false when the types differ.
bool sameValue(const SettingsValue &a, const SettingsValue &b)
{
    if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b)) {
        const double x = std::get<double>(a);
        const double y = std::get<double>(b);
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    return a == b;
}

// Qt's parser drops a U+FEFF that begins a string and may change U+FFFE, so such text was never
// read back as written; the format keeps that.
bool readBackAsWritten(const QString &text)
{
    return !text.contains(QChar(0xFEFF)) && !text.contains(QChar(0xFFFE));
}

bool readBackAsWritten(const SettingsValues &values)
{
    // A key that changes on reading could land on another one: U+FEFF followed by "a" would become
    // "a". One such key therefore excuses the whole set from the value comparison, whereas a text
    // value is skipped by itself.
    return std::all_of(values.keyBegin(), values.keyEnd(), [](const QString &key) { return readBackAsWritten(key); });
}

// The new bytes are the old ones, and read back as the values written (data that Qt would not
// write back the same is stored as base64, so every value comes back exactly).
void expectSameFile(const SettingsValues &values)
{
    const QByteArray bytes = encodeSettingsFile(values);
    // ASSERT leaves only this helper, and the caller runs on unless it asks for the failure. The
    // key is printed for a set of one, where it names the culprit.
    ASSERT_EQ(bytes, referenceEncode(values)) << (values.size() == 1 ? values.begin().key().toStdString() : "");
    const DecodedSettings decoded = decodeSettingsFile(bytes);
    EXPECT_TRUE(decoded.whole);
    if (!readBackAsWritten(values))
        return;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString *text = std::get_if<QString>(&it.value());
        if (text && !readBackAsWritten(*text))
            continue;
        // Presence is checked first because value() returns a default-constructed value for a
        // missing key, which could equal a stored empty one.
        ASSERT_TRUE(decoded.values.contains(it.key())) << it.key().toStdString();
        EXPECT_TRUE(sameValue(decoded.values.value(it.key()), it.value())) << it.key().toStdString();
    }
}

// What the quick reading takes for Qt's compact form must be what Qt writes back.
void expectSoundVerdict(const QByteArray &data)
{
    // A no is accepted for any input, even compact text, since it is not a claim that Qt would
    // write something else.
    if (!isSurelyQtCompactJSON(data))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << data.toStdString();
    ASSERT_EQ(document.toJson(QJsonDocument::Compact), data) << data.toStdString();
}

QByteArray data(const char *text)
{
    return QByteArray(text);
}

TEST(SettingsFileFormat, everyEdgeCaseIsWrittenAsQtWroteIt)
{
    const QString escapes
        = u"quote \" back \\ slash / tab \t nl \n cr \r bs \b ff \f nul "_s + QChar(0) + u" \x1f del \x7f"_s;
    const QString unicode = u"é ü ✓ \u2028 \u2029 \U0001F600 \uFEFF"_s;
    // The x keeps the high and low surrogates apart; side by side they would form one valid
    // character.
    const QString lone = QString(QChar(0xD800)) + u"x"_s + QChar(0xDC00);
    // Covers nesting, escapes, malformed UTF-8, number spellings, key order, whitespace and
    // cut-off text. Some key pairs are there for their order: a space and "!" sort below the
    // closing quote, so comparing raw bytes with the quote included would put "a!" before "a".
    // U+FF41 comes before U+1F600 in UTF-8 bytes but after it in UTF-16 units, so both orders are
    // tried.
    const QList<QByteArray> jsonData = {
        data("{}"),
        data("[]"),
        data("[{}]"),
        data("[[]]"),
        data("{\"a\":{}}"),
        data("{\"a\":[[],{},[{}]]}"),
        data("[[[[{\"deep\":[[{}]]}]]]]"),
        data("[{\"a\":1,\"b\":[{\"c\":\"d\"},{\"e\":[]}]},{}]"),
        data("[\"\\\"\\\\\\b\\f\\n\\r\\t\\u0000\\u001f\\u0007\"]"),
        data("[\"/\",\"\x7f\"]"),
        data("[\"\\/\"]"),
        data("[\"\\u0041\"]"),
        data("[\"\\u000a\"]"),
        data("[\"\\u001F\"]"),
        data("[\"é\",\"\xe2\x80\xa8\",\"\xf0\x9f\x98\x80\",\"\xef\xbb\xbf\",\"\xef\xbf\xbe\"]"),
        data("[\"\xef\xbb\xbf\"]"),
        data("[\"\xef\xbb\xbfx\",\"\xef\xbb\xbf\"]"),
        data("{\"a\":\"\xef\xbb\xbf\"}"),
        data("[\"\xc3\"]"),
        data("[\"\xed\xa0\x80\"]"),
        data("[\"\xc0\x80\"]"),
        data("[\"\\ud800\"]"),
        data("[0,-1,1,-0,0.1,-0.5,1e300,1e+300,1.5e-07,1.0,10,1e2,100,9007199254740993,9223372036854775807]"),
        data("[9223372036854775808,-9223372036854775808,123456789012345,1234567890123456,0.30000000000000004]"),
        data("[1.7976931348623157e+308,5e-324,2.5,01,-,1.,.5,1e,true,false,null]"),
        data("[true,false,null]"),
        data("{\"b\":1,\"a\":2}"),
        data("{\"a\":1,\"a\":2}"),
        data("{\"a\":1,\"b\":2}"),
        data("{\"B\":1,\"a\":2}"),
        data("{\"\":0,\"a\":1}"),
        data("{\"!\":0,\"\":1}"),
        data("{\"a!\":0,\"a\":1}"),
        data("{\"a \":0,\"a\":1}"),
        data("{\"\":0,\"!\":1,\"a\":2,\"a \":3,\"a!\":4}"),
        data("{\"a\\\"b\":1}"),
        data("{\"é\":1,\"z\":2}"),
        data("{\"z\":1,\"é\":2}"),
        data("{\"\xef\xbd\x81\":1,\"\xf0\x9f\x98\x80\":2}"),
        data("{\"\xf0\x9f\x98\x80\":1,\"\xef\xbd\x81\":2}"),
        data("{ \"a\":1}"),
        data("{\"a\": 1}"),
        data("[1, 2]"),
        data("[1]\n"),
        data(" [1]"),
        data("[1]x"),
        data("[1,]"),
        data("{\"a\"}"),
        data("["),
        data("{"),
        data("[\"cut"),
        data("[\"a\\"),
        data("[tru]"),
        data("\"top\""),
        data("1"),
        data("true"),
        data("null"),
        data(""),
        data("not json"),
        data("\x00\xff"),
        QByteArray(70, '[') + QByteArray(70, ']'),
        QByteArray(2000, '[') + QByteArray(2000, ']'),
    };
    SettingsValues values;
    for (qsizetype i = 0; i < jsonData.size(); ++i) {
        expectSoundVerdict(jsonData.at(i));
        values.insert(u"data %1"_s.arg(i), jsonData.at(i));
    }
    values.insert(u"escapes"_s, escapes);
    values.insert(u"unicode"_s, unicode);
    values.insert(u"lone surrogates"_s, lone);
    values.insert(u"empty text"_s, QString());
    // The same awkward texts serve as keys, since keys need escaping as well.
    values.insert(escapes, true);
    values.insert(unicode, false);
    values.insert(lone, qint64(0));
    values.insert(QString(), qint64(-1));
    values.insert(u"B"_s, std::numeric_limits<qint64>::min());
    values.insert(u"a"_s, std::numeric_limits<qint64>::max());
    // 2^53 + 1 has no exact double, so an integer that passed through one would come back as
    // 9007199254740992.
    values.insert(u"\x7f"_s, qint64(9007199254740993));
    const double doubles[]
        = {0.0, -0.0, 0.1, 1e300, -1e-300, 5e-324, 2.5, 1.0 / 3, std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 9007199254740993.0};
    // The size grows with each insertion, which gives every number a key of its own.
    for (const double number : doubles)
        values.insert(u"double %1"_s.arg(values.size()), number);
    expectSameFile(values);
    // The full set has a key containing U+FEFF, so above only its bytes and the whole flag are
    // checked. Values are compared here, one entry at a time.
    for (auto it = values.begin(); it != values.end(); ++it)
        expectSameFile({{it.key(), it.value()}});
    expectSameFile({});
}

// Seeded, so every run tries the same inputs.
class Generator {
public:
    explicit Generator(unsigned seed)
        : m_random(seed)
    {
    }

    // Returns 0 to bound - 1, so bound must be at least 1.
    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(m_random); }

    QString text()
    {
        // Single UTF-16 units, so surrogates turn up alone or, by chance, as a proper pair.
        static const char16_t units[] = {u'a', u'Z', u'0', u' ', u'"', u'\\', u'/', u'\n', u'\t', 0x01, 0x1f, 0x7f,
            0x80, 0xe9, 0x2028, 0xfeff, 0xfffe, 0xd800, 0xdc00, 0xd83d, 0xde00, u'{', u'}', u','};
        QString result;
        // A length of 0 can come from either draw, so about 5 strings in 16 are empty; the longest
        // has 11 units.
        const int length = below(4) == 0 ? 0 : below(12);
        // Mostly plain text, as a library holds.
        const bool plain = below(3) != 0;
        for (int i = 0; i < length; ++i)
            result += plain ? QChar(u'a' + below(26)) : QChar(units[below(std::size(units))]);
        return result;
    }

    QJsonValue number()
    {
        switch (below(6)) {
        case 0:
            return qint64(below(2000) - 1000);
        case 1:
            return qint64(m_random()) - qint64(std::numeric_limits<unsigned>::max() / 2) * below(3);
        case 2:
            // Scales a 64-bit integer by 2^-60 to 2^59, giving many digits at widely different
            // magnitudes.
            return std::ldexp(double(m_random()), below(120) - 60);
        case 3:
            return double(below(1000)) / 10;
        case 4:
            // From 2^53 - 2 to 2^53 + 2, of either sign: the edge beyond which doubles skip
            // integers.
            return qint64((1LL << 53) + below(5) - 2) * (below(2) ? 1 : -1);
        default:
            return std::pow(10.0, below(600) - 300) * (below(2) ? 1 : -1);
        }
    }

    QJsonValue json(int depth)
    {
        // Past depth 4 only the first four cases can be drawn, which are scalars and empty
        // containers, so the recursion ends.
        switch (depth > 4 ? below(4) : below(7)) {
        case 0:
            return text();
        case 1:
            return number();
        case 2:
            return below(3) == 0 ? QJsonValue() : QJsonValue(below(2) == 0);
        case 3:
            return below(2) ? QJsonValue(QJsonArray()) : QJsonValue(QJsonObject());
        case 4:
        case 5: {
            QJsonObject object;
            // Most keys come from a to f, so repeats are common. A repeat replaces the earlier
            // member, and the object may end up smaller than the count drawn.
            for (int i = below(5); i > 0; --i)
                object.insert(below(4) ? QString(QChar(u'a' + below(6))) : text(), json(depth + 1));
            return object;
        }
        default: {
            QJsonArray array;
            for (int i = below(5); i > 0; --i)
                array.append(json(depth + 1));
            return array;
        }
        }
    }

    // Qt's compact text of an object or array, sometimes changed so that it no longer is.
    QByteArray data()
    {
        if (below(10) == 0) {
            QByteArray bytes;
            for (int i = below(20); i > 0; --i)
                bytes += char(below(256));
            return bytes;
        }
        // Starting at depth 4 leaves room for one more level, so about half the values are
        // shallow.
        const QJsonValue value = json(below(2) ? 4 : 0);
        // QJsonDocument holds only an object or an array, so a scalar is wrapped in an array
        // first. Half of those then lose their brackets: [1.5] becomes 1.5.
        QByteArray text = value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
            : value.isArray()              ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
        if (!value.isObject() && !value.isArray() && below(2))
            text = text.sliced(1, text.size() - 2);
        // The insertion may still leave valid compact text, such as a space inside a string; the
        // checks cope with either outcome. The position is drawn below the size, hence the test
        // for empty text.
        if (below(4) == 0 && !text.isEmpty()) {
            static const char *const changes[] = {" ", "1.0", "-0", "\\/", "\\u0041", ",", "\"", "00", "1e5"};
            text.insert(below(text.size()), changes[below(std::size(changes))]);
        }
        return text;
    }

    SettingsValue value()
    {
        switch (below(5)) {
        case 0:
            return text();
        case 1:
            return below(2) == 0;
        case 2:
            // A number with a fraction or out of range falls back to the smallest qint64, so that
            // extreme is drawn often.
            return number().toInteger(std::numeric_limits<qint64>::min());
        case 3:
            return number().toDouble();
        default:
            return data();
        }
    }

private:
    std::mt19937_64 m_random;
};

TEST(SettingsFileFormat, generatedSettingsAreWrittenAsQtWroteThem)
{
    Generator generate(20261217);
    for (int run = 0; run < 3000; ++run) {
        SettingsValues values;
        for (int i = generate.below(6); i > 0; --i)
            values.insert(generate.below(2) ? generate.text() : u"key %1"_s.arg(generate.below(20)), generate.value());
        for (const SettingsValue &value : values) {
            if (const QByteArray *bytes = std::get_if<QByteArray>(&value))
                expectSoundVerdict(*bytes);
        }
        expectSameFile(values);
        // Stops at the first run whose bytes or verdict differ, instead of repeating the failure
        // for the remaining runs. Failed EXPECT checks do not stop the loop.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// A saved library (ASCII keys in order, plain and non-ASCII text, whole numbers and fractions) is
// taken as it is: no parse of hundreds of kilobytes on each write.
TEST(SettingsFileFormat, aLibraryIsRecognisedWithoutAParse)
{
    const QByteArray library = QJsonDocument(
        QJsonObject {
            {u"readings"_s,
                QJsonArray {QJsonObject {{u"title"_s, u"Countdown 1 of hall 1 — Prédication ✓"_s}, {u"duration"_s, 60},
                    {u"remaining"_s, 59.25}, {u"capabilities"_s, QJsonArray {u"start"_s, u"stop"_s}},
                    {u"note"_s, u"line\none \"quoted\""_s}, {u"ends"_s, QJsonValue()}}}},
            {u"sources"_s, QJsonArray {}},
            {u"version"_s, 3}}).toJson(QJsonDocument::Compact);
    // Here a yes is required: a check that refused everything would pass expectSoundVerdict but
    // fail this.
    EXPECT_TRUE(isSurelyQtCompactJSON(library)) << library.toStdString();
    expectSameFile({{u"library"_s, library}});
}

} // namespace
