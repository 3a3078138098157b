/*
 * Overloads of PrintTo in the global namespace, where GoogleTest finds them by argument-dependent
 * lookup beside Qt's types.
 */
#pragma once

// Lets GoogleTest print Qt values readably in failure messages (include before the tests).

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Bytes outside the listed and unreserved characters show as hex: a newline prints as %0A, a
// percent sign as %25.
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << "bytes \"" << bytes.toPercentEncoding(" !\"#$&'()*+,/:;<=>?@[]{}").toStdString() << '"';
}

inline void PrintTo(const QUuid &uuid, std::ostream *os)
{
    *os << uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// A QJsonDocument holds only an array or object, so the value is wrapped: 5 prints as [5].
inline void PrintTo(const QJsonValue &value, std::ostream *os)
{
    *os << QJsonDocument::fromVariant(QVariantList {value.toVariant()}).toJson(QJsonDocument::Compact).toStdString();
}
