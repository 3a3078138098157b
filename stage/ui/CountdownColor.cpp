/*
 * Picks a countdown's text colour in two steps: an accent from the sign of the seconds and the
 * scheme, then the palette's own text colour when there is no accent.
 */
#include "stage/ui/CountdownColor.h"

#include <QPalette>

#include <cmath>

namespace veltrane {

std::optional<QColor> CountdownColor::accent(std::optional<double> seconds, const QString &metric, Scheme scheme)
{
    // A NaN let through would fail the comparison with 0 below and come out red.
    if (!seconds || !std::isfinite(*seconds) || *seconds == 0)
        return std::nullopt;
    if (metric != QLatin1String("remaining") && metric != QLatin1String("playbackRemaining"))
        return std::nullopt;
    const bool left = *seconds > 0;
    if (scheme == Scheme::dark)
        return left ? QColor::fromRgbF(0.28f, 0.87f, 0.53f) : QColor::fromRgbF(1.0f, 0.42f, 0.42f);
    return left ? QColor::fromRgbF(0.03f, 0.44f, 0.18f) : QColor::fromRgbF(0.73f, 0.13f, 0.19f);
}

CountdownColor::Scheme CountdownColor::scheme(const QPalette &palette)
{
    // Equal lightness counts as light.
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF()
        ? Scheme::dark
        : Scheme::light;
}

QColor CountdownColor::color(std::optional<double> seconds, const QString &metric, const QPalette &palette)
{
    return accent(seconds, metric, scheme(palette)).value_or(palette.color(QPalette::WindowText));
}

} // namespace veltrane
