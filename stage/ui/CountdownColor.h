#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QPalette;

namespace veltrane {

// The colour of a countdown's clock text: green while time is left and red when over time, for
// the metrics that count down to an end; the text's own colour otherwise. Pure functions.
class CountdownColor {
public:
    enum class Scheme {
        light,
        dark,
    };

    CountdownColor() = delete;

    // Green or red by the sign of `seconds`; none (the primary colour) when `seconds` is absent,
    // not finite or exactly 0, or when `metric` is neither "remaining" nor "playbackRemaining".
    static std::optional<QColor> accent(std::optional<double> seconds, const QString &metric, Scheme scheme);
    // Dark when the palette's window is darker than its text.
    static Scheme scheme(const QPalette &palette);
    // The accent for the palette's scheme, else the palette's text colour.
    static QColor color(std::optional<double> seconds, const QString &metric, const QPalette &palette);
};

} // namespace veltrane
