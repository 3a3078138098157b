/*
 * Formats seconds as clock text by rounding the magnitude up to a whole number before splitting it
 * into fields, so a minute or second field never reads 60.
 */
#include "model/ClockText.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr double clockTextLimit = 31'536'000.0;

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

QString formatClockText(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > clockTextLimit)
        return u"\u2014"_s;

    // 59.2 becomes 60 and shows 1:00; 3599.5 becomes 3600 and moves to the hour form, 1:00:00.
    const auto whole = static_cast<qint64>(std::ceil(std::fabs(*seconds)));
    // Below zero, not merely signed: -0.0 shows no sign.
    QString text = *seconds < 0 ? u"\u2212"_s : QString();
    if (whole < 3600) {
        text += QString::number(whole / 60) + u':' + twoDigits(whole % 60);
    } else {
        text += QString::number(whole / 3600) + u':' + twoDigits(whole / 60 % 60) + u':' + twoDigits(whole % 60);
    }
    return text;
}

} // namespace veltrane
