#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

namespace veltrane {

// The timer sources answer in loosely typed JSON and write times as clock texts. These read a
// number or a clock text the same way for every reader. None of them throws: anything unreadable
// gives nullopt. A QJsonValue::Undefined (Qt's missing key) counts as absent.

// A finite JSON number. A Boolean, text, null, array or object gives nullopt.
std::optional<double> readJSONNumber(const std::optional<QJsonValue> &value);

// The value under `key` when it is a JSON string.
std::optional<QString> jsonTextUnder(const QJsonObject &object, const QString &key);

// readJSONNumber of the value under `key`.
std::optional<double> jsonNumberUnder(const QJsonObject &object, const QString &key);

// A finite JSON number, or a text that reads whole as a floating-point number in the "C" locale
// ("42", "4.5e1", "0x1p3", also "inf" and "nan", which give those values). A text with white
// space around it does not read.
std::optional<double> readJSONNumberOrText(const std::optional<QJsonValue> &value);

// Seconds, signed, of a clock text "m:ss" or "h:mm:ss" with an optional sign ("-", U+2212 "−" or
// "+") and an optional fraction of the seconds ("0:05.5"). Surrounding white space is ignored;
// minutes are at most 59 when hours are given; the total is at most 31,536,000 s (a year).
std::optional<double> parseClockText(QStringView text);

} // namespace veltrane
