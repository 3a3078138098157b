/*
 * Converts between JSON text and Qt's JSON values under strict type rules. The conversion rules
 * sit in one set of local functions that take a context for the error text: the free read
 * functions pass none, while ObjectReader passes the key it looked up. Required and optional reads
 * differ only in the lookup that comes before the same conversion. Failures leave as DecodingError
 * when reading and as EncodingError when writing.
 */
#include "platform/Json.h"

#include "platform/UUIDText.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <cmath>

using namespace Qt::StringLiterals;

namespace veltrane::json {

// The reason is kept as UTF-8 bytes in the exception itself, so the pointer that what() returns
// stays valid as long as the exception does.
DecodingError::DecodingError(const QString &reason)
    : m_what(reason.toUtf8())
{
}

EncodingError::EncodingError(const QString &reason)
    : m_what(reason.toUtf8())
{
}

namespace {

// Where a value came from, for the error text: a key of an object, or a bare value.
using Context = std::optional<QStringView>;

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return u"null"_s;
    case QJsonValue::Bool:
        return u"a Boolean"_s;
    case QJsonValue::Double:
        return u"a number"_s;
    case QJsonValue::String:
        return u"a string"_s;
    case QJsonValue::Array:
        return u"an array"_s;
    case QJsonValue::Object:
        return u"an object"_s;
    case QJsonValue::Undefined:
        break;
    }
    // Undefined is what Qt gives for an absent key or array element, so the error then says that
    // nothing was found.
    return u"nothing"_s;
}

// Puts the key, when there is one, before the reason, as in: key "id": missing. Both texts go in
// with a single arg call, so a "%1" inside a key is not taken for a place marker.
[[noreturn]] void fail(Context context, const QString &reason)
{
    if (context)
        throw DecodingError(u"key \"%1\": %2"_s.arg(*context, reason));
    throw DecodingError(reason);
}

[[noreturn]] void failType(Context context, const QString &expected, const QJsonValue &found)
{
    fail(context, u"expected %1, found %2"_s.arg(expected, typeName(found)));
}

QString asString(const QJsonValue &value, Context context)
{
    if (!value.isString())
        failType(context, u"a string"_s, value);
    return value.toString();
}

double asNumber(const QJsonValue &value, Context context)
{
    // Qt keeps Booleans as a type of their own, so true fails here instead of reading as 1.
    if (!value.isDouble())
        failType(context, u"a number"_s, value);
    const double number = value.toDouble();
    // Parsed JSON never holds one; a value built in code might, and it is no number a record has.
    if (!std::isfinite(number))
        fail(context, u"the number is not finite"_s);
    return number;
}

qint64 asInteger(const QJsonValue &value, Context context)
{
    if (!value.isDouble())
        failType(context, u"an integer"_s, value);
    // Qt keeps integral numbers that fit in 64 bits exactly; anything else arrives as a double.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    constexpr double limit = 0x1p63;
    // The range must be tested before the cast, which is undefined for a double that does not fit.
    // The bounds differ because -2^63 is a valid qint64 and 2^63 is not. By the same test 1.5
    // fails, since trunc gives 1, while 1000.0 passes.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
        fail(context, u"expected an integer within 64 bits"_s);
    return static_cast<qint64>(number); // -0.0 becomes 0
}

bool asBoolean(const QJsonValue &value, Context context)
{
    if (!value.isBool())
        failType(context, u"a Boolean"_s, value);
    return value.toBool();
}

QJsonArray asArray(const QJsonValue &value, Context context)
{
    if (!value.isArray())
        failType(context, u"an array"_s, value);
    return value.toArray();
}

QJsonObject asObject(const QJsonValue &value, Context context)
{
    if (!value.isObject())
        failType(context, u"an object"_s, value);
    return value.toObject();
}

// A value that is not a string fails in asString with the type error; only a string that parseUUID
// refuses gets the UUID error.
QUuid asUUID(const QJsonValue &value, Context context)
{
    const std::optional<QUuid> uuid = parseUUID(asString(value, context));
    if (!uuid)
        fail(context, u"expected a UUID text"_s);
    return *uuid;
}

// Dates are stored as plain numbers of seconds from the reference date, the same form toJSON
// writes.
Date asDate(const QJsonValue &value, Context context)
{
    return Date::fromReferenceSeconds(asNumber(value, context));
}

// Walks the whole value, going one call deeper for each level of nesting, and throws at the first
// NaN or infinity. Strings, Booleans and null need no check.
void requireFinite(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        if (!std::isfinite(value.toDouble()))
            throw EncodingError(u"a number is not finite"_s);
        break;
    case QJsonValue::Array:
        for (const QJsonValue element : value.toArray())
            requireFinite(element);
        break;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            requireFinite(it.value());
        break;
    }
    default:
        break;
    }
}

} // namespace

// Works in two attempts: the bytes as they are, then the bytes inside brackets for a bare scalar.
// An error text from the second attempt describes the bracketed input, so it may differ from what
// Qt said about the original bytes.
QJsonValue parse(QByteArrayView bytes)
{
    // An object or an array parses as it stands.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error == QJsonParseError::NoError) {
        // An empty array or object is a valid result too, so the kind of document decides here,
        // not whether it has content.
        if (document.isArray())
            return document.array();
        return document.object();
    }

    // Qt refuses a bare scalar at the top, so read it as the one element of an array. The closing
    // bracket is the last byte, so a valid one-element array means the input was one value and
    // nothing else (an input such as `1] [2` leaves garbage after the array and fails).
    QByteArray wrapped;
    wrapped.reserve(bytes.size() + 2);
    wrapped.append('[').append(bytes).append(']');
    const QJsonDocument wrappedDocument = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !wrappedDocument.isArray())
        throw DecodingError(u"malformed JSON: %1"_s.arg(error.errorString()));
    const QJsonArray array = wrappedDocument.array();
    // Empty input becomes "[]" with no element and "1,2" becomes an array of two; both are refused
    // here.
    if (array.size() != 1)
        throw DecodingError(u"malformed JSON: not exactly one value"_s);
    const QJsonValue value = array.at(0);
    // An object or an array would have parsed without the brackets.
    if (value.isArray() || value.isObject())
        throw DecodingError(u"malformed JSON"_s);
    return value;
}

QByteArray write(const QJsonValue &value)
{
    // Checked before any text is made, because Qt would write a non-finite number as null without
    // reporting it.
    requireFinite(value);
    switch (value.type()) {
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    case QJsonValue::Undefined:
        throw EncodingError(u"an undefined value has no JSON text"_s);
    default:
        break;
    }
    // A scalar is written as the one element of an array, then unwrapped.
    const QByteArray wrapped = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    // The compact form has no white space around the element, so cutting one byte at each end is
    // enough: "[true]" becomes "true".
    return wrapped.mid(1, wrapped.size() - 2);
}

// Null and absent values need no test of their own in these single-value reads: neither has the
// wanted type, so the type check refuses them.
QString readString(const QJsonValue &value)
{
    return asString(value, std::nullopt);
}
double readNumber(const QJsonValue &value)
{
    return asNumber(value, std::nullopt);
}
qint64 readInteger(const QJsonValue &value)
{
    return asInteger(value, std::nullopt);
}
bool readBoolean(const QJsonValue &value)
{
    return asBoolean(value, std::nullopt);
}
QUuid readUUID(const QJsonValue &value)
{
    return asUUID(value, std::nullopt);
}
Date readDate(const QJsonValue &value)
{
    return asDate(value, std::nullopt);
}
QJsonObject readObject(const QJsonValue &value)
{
    return asObject(value, std::nullopt);
}
QJsonArray readArray(const QJsonValue &value)
{
    return asArray(value, std::nullopt);
}

// Lets the header's enumeration templates raise the same error as the other reads, since fail is
// local to this source file.
void detail::throwUnknownRawValue(std::optional<QStringView> key)
{
    fail(key, u"unknown raw value"_s);
}

// Throws when the value is not an object, so a constructed reader has an object to look keys up
// in, though it may be empty.
ObjectReader::ObjectReader(const QJsonValue &value)
    : m_object(asObject(value, std::nullopt))
{
}

// Separates the two ways a value can be unusable, so the error says "missing" or "null" instead of
// a type mismatch. The value returned is neither, and its type is still unchecked.
QJsonValue ObjectReader::required(QStringView key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined())
        fail(key, u"missing"_s);
    if (value.isNull())
        fail(key, u"null"_s);
    return value;
}

// Missing and null become one case here; the type of a present value is left to the converter.
std::optional<QJsonValue> ObjectReader::optional(QStringView key) const
{
    QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

bool ObjectReader::has(QStringView key) const
{
    return optional(key).has_value();
}

namespace {

// The result type follows the converter, so asString gives an optional QString; the call inside
// decltype is not run. A present value of the wrong type still throws from the converter and does
// not turn into nullopt.
template <typename Convert>
auto convertIfPresent(const std::optional<QJsonValue> &value, QStringView key, Convert convert)
    -> std::optional<decltype(convert(QJsonValue(), Context()))>
{
    if (!value)
        return std::nullopt;
    return convert(*value, key);
}

} // namespace

// The lookup runs before the conversion in this and the other required reads, so a null reports
// "null" and a number reports "expected a string, found a number". The key is passed twice: to
// find the value and to name it in the error.
QString ObjectReader::string(QStringView key) const
{
    return asString(required(key), key);
}
double ObjectReader::number(QStringView key) const
{
    return asNumber(required(key), key);
}
qint64 ObjectReader::integer(QStringView key) const
{
    return asInteger(required(key), key);
}
bool ObjectReader::boolean(QStringView key) const
{
    return asBoolean(required(key), key);
}
QJsonArray ObjectReader::array(QStringView key) const
{
    return asArray(required(key), key);
}
QJsonObject ObjectReader::object(QStringView key) const
{
    return asObject(required(key), key);
}
QUuid ObjectReader::uuid(QStringView key) const
{
    return asUUID(required(key), key);
}
Date ObjectReader::date(QStringView key) const
{
    return asDate(required(key), key);
}

std::optional<QString> ObjectReader::optionalString(QStringView key) const
{
    return convertIfPresent(optional(key), key, asString);
}

std::optional<double> ObjectReader::optionalNumber(QStringView key) const
{
    return convertIfPresent(optional(key), key, asNumber);
}

std::optional<qint64> ObjectReader::optionalInteger(QStringView key) const
{
    return convertIfPresent(optional(key), key, asInteger);
}

std::optional<bool> ObjectReader::optionalBoolean(QStringView key) const
{
    return convertIfPresent(optional(key), key, asBoolean);
}

std::optional<QJsonArray> ObjectReader::optionalArray(QStringView key) const
{
    return convertIfPresent(optional(key), key, asArray);
}

std::optional<QJsonObject> ObjectReader::optionalObject(QStringView key) const
{
    return convertIfPresent(optional(key), key, asObject);
}

std::optional<QUuid> ObjectReader::optionalUUID(QStringView key) const
{
    return convertIfPresent(optional(key), key, asUUID);
}

std::optional<Date> ObjectReader::optionalDate(QStringView key) const
{
    return convertIfPresent(optional(key), key, asDate);
}

// The counterpart of asDate. A date whose seconds are not finite is not refused here but later,
// when write checks the value.
QJsonValue toJSON(Date date)
{
    return QJsonValue(date.timeIntervalSinceReferenceDate());
}

QJsonValue toJSON(const QUuid &uuid)
{
    return QJsonValue(uuidText(uuid));
}

} // namespace veltrane::json
