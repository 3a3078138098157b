#pragma once

#include "platform/Date.h"
#include "platform/RawEnum.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <exception>
#include <optional>

// Strict JSON reading and writing over Qt's JSON classes. Qt is lenient where our stored data and
// the sources' answers must not be: it cannot read a bare top-level string, it writes NaN as null,
// and it stores every number as a double. These helpers close those gaps so that every record is
// read with one set of rules: a missing or null optional key is absent, a wrong type fails the
// whole value, a Boolean is never a number, unknown keys are ignored.
namespace veltrane::json {

// The input is not JSON, or not the JSON a record expects. what() names the key and the reason.
class DecodingError : public std::exception {
public:
    explicit DecodingError(const QString &reason);
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// The value cannot be written as JSON (a number that is NaN or infinite).
class EncodingError : public std::exception {
public:
    explicit EncodingError(const QString &reason);
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// Any one top-level JSON value (object, array, string, number, Boolean or null), with nothing but
// white space after it.
QJsonValue parse(QByteArrayView bytes);

// Compact JSON text of any value; throws EncodingError when a number anywhere in it is not finite.
QByteArray write(const QJsonValue &value);

// Reads of single values (array elements). Each throws DecodingError on the wrong type, on null and
// on an absent value.
QString readString(const QJsonValue &value);
double readNumber(const QJsonValue &value);
qint64 readInteger(const QJsonValue &value);
bool readBoolean(const QJsonValue &value);
QUuid readUUID(const QJsonValue &value);
Date readDate(const QJsonValue &value);
QJsonObject readObject(const QJsonValue &value);
QJsonArray readArray(const QJsonValue &value);

namespace detail {
[[noreturn]] void throwUnknownRawValue(std::optional<QStringView> key);
}

template <typename E> E readEnumeration(const QJsonValue &value)
{
    if (const auto result = fromRawValue<E>(readString(value)))
        return *result;
    detail::throwUnknownRawValue(std::nullopt);
}

// Typed access to the keys of one JSON object. Required reads throw DecodingError when the key is
// missing, null or of the wrong type; optional reads give nullopt for a missing or null key and
// throw only for the wrong type.
class ObjectReader {
public:
    explicit ObjectReader(const QJsonValue &value);

    QString string(QStringView key) const;
    std::optional<QString> optionalString(QStringView key) const;
    double number(QStringView key) const;
    std::optional<double> optionalNumber(QStringView key) const;
    qint64 integer(QStringView key) const;
    std::optional<qint64> optionalInteger(QStringView key) const;
    bool boolean(QStringView key) const;
    std::optional<bool> optionalBoolean(QStringView key) const;
    QJsonArray array(QStringView key) const;
    std::optional<QJsonArray> optionalArray(QStringView key) const;
    QJsonObject object(QStringView key) const;
    std::optional<QJsonObject> optionalObject(QStringView key) const;
    QUuid uuid(QStringView key) const;
    std::optional<QUuid> optionalUUID(QStringView key) const;
    Date date(QStringView key) const;
    std::optional<Date> optionalDate(QStringView key) const;

    template <typename E> E enumeration(QStringView key) const
    {
        if (const auto result = fromRawValue<E>(string(key)))
            return *result;
        detail::throwUnknownRawValue(key);
    }

    template <typename E> std::optional<E> optionalEnumeration(QStringView key) const
    {
        const std::optional<QString> text = optionalString(key);
        if (!text)
            return std::nullopt;
        if (const auto result = fromRawValue<E>(*text))
            return *result;
        detail::throwUnknownRawValue(key);
    }

    // Present and not null.
    bool has(QStringView key) const;
    const QJsonObject &object() const { return m_object; }

private:
    QJsonValue required(QStringView key) const;
    std::optional<QJsonValue> optional(QStringView key) const;

    QJsonObject m_object;
};

QJsonValue toJSON(Date date);
// Upper-case text, the form every stored UUID has.
QJsonValue toJSON(const QUuid &uuid);

template <typename E> QJsonValue enumToJSON(E value)
{
    return QJsonValue(rawValue(value));
}

} // namespace veltrane::json
