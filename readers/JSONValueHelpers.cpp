#include "readers/JSONValueHelpers.h"

#include "platform/Text.h"

#include <QByteArray>
#include <QList>

#include <cmath>

#include <locale.h>
#include <stdlib.h>

namespace veltrane {

namespace {

// The longest span a clock text may give: one year.
constexpr double clockTextLimit = 31'536'000;

// The whole text as one floating-point number, read by strtod in the "C" locale whatever the
// process locale is. Leading white space, which strtod would skip, and anything it leaves unread
// make it fail.
std::optional<double> readWholeDouble(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    switch (text.front().unicode()) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
        return std::nullopt;
    default:
        break;
    }
    // strtod reads ASCII only, so any other character would be left unread anyway; a NUL would
    // end the C string early and hide what follows it.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit == 0 || unit >= 0x80)
            return std::nullopt;
        bytes.append(char(unit));
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (!cLocale)
        return std::nullopt;
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

bool isClockPiece(QStringView piece)
{
    if (piece.isEmpty())
        return false;
    for (const QChar character : piece) {
        const char16_t unit = character.unicode();
        if (unit != u'.' && (unit < u'0' || unit > u'9'))
            return false;
    }
    return true;
}

} // namespace

std::optional<double> readJSONNumber(const std::optional<QJsonValue> &value)
{
    // isDouble is false for a Boolean, which Qt keeps apart from numbers.
    if (!value || !value->isDouble())
        return std::nullopt;
    const double number = value->toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<QString> jsonTextUnder(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<double> jsonNumberUnder(const QJsonObject &object, const QString &key)
{
    return readJSONNumber(object.value(key));
}

std::optional<double> readJSONNumberOrText(const std::optional<QJsonValue> &value)
{
    if (const std::optional<double> number = readJSONNumber(value))
        return number;
    if (value && value->isString())
        return readWholeDouble(value->toString());
    return std::nullopt;
}

std::optional<double> parseClockText(QStringView text)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    QStringView rest = trimmed;
    bool negative = false;
    if (rest.startsWith(u'-') || rest.startsWith(u'\u2212')) {
        negative = true;
        rest = rest.mid(1);
    } else if (rest.startsWith(u'+')) {
        rest = rest.mid(1);
    }

    const QList<QStringView> pieces = rest.split(u':', Qt::KeepEmptyParts);
    if (pieces.size() < 2 || pieces.size() > 3)
        return std::nullopt;
    for (const QStringView piece : pieces) {
        if (!isClockPiece(piece))
            return std::nullopt;
    }

    const std::optional<double> seconds = readWholeDouble(pieces.last());
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds >= 60)
        return std::nullopt;
    double total = *seconds;
    // Minutes (k = 1), then hours (k = 2), reading from the seconds towards the front.
    for (qsizetype k = 1; k < pieces.size(); ++k) {
        const std::optional<qint64> value = parseDecimalInteger(pieces.at(pieces.size() - 1 - k));
        if (!value)
            return std::nullopt;
        if (k == 1 && pieces.size() == 3 && *value > 59)
            return std::nullopt;
        total += double(*value) * std::pow(60.0, double(k));
    }
    if (total > clockTextLimit)
        return std::nullopt;
    return negative ? -total : total;
}

} // namespace veltrane
