#pragma once

#include "platform/RawEnum.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace veltrane {

// The look of the overlay page, stored by the application model and sent to the page with every
// state answer. A default-constructed value is the default style. The record checks no ranges:
// the designer's controls keep sizes and the threshold in range, and the page caps the sizes.
struct StageOverlayStyle {
    // In the designer's picker order.
    enum class Layout {
        centered,
        split,
        corner,
    };

    Layout layout = Layout::centered;
    bool showTitle = true;
    // The page background is transparent instead of backgroundColor.
    bool transparent = true;
    // Colours are CSS colour texts.
    QString titleColor = QStringLiteral("#F5F8FC");
    // Also the accent border of the split and corner panels.
    QString countdownColor = QStringLiteral("#FFD166");
    QString lowTimeColor = QStringLiteral("#FFBF6B");
    QString overtimeColor = QStringLiteral("#FF5C63");
    // Absent counts as false; kept absent so that a stored style without it is written back
    // without it.
    std::optional<bool> blinkInOvertime;
    QString statusColor = QStringLiteral("#CCD4E0");
    QString backgroundColor = QStringLiteral("#121923");
    // Font heights in percent of the viewport height.
    double titleSize = 8;
    double countdownSize = 34;
    double statusSize = 7;
    // The clock is in phase `low` below this many seconds.
    qint64 lowTimeSeconds = 10;
    // Applied by the page after its own rules.
    QString customCSS;

    // Every field under its own name; "blinkInOvertime" only when present. json::write throws
    // EncodingError for a size that is not finite.
    QJsonObject toJSON() const;
    // Strict, with no per-field defaults: every key but "blinkInOvertime" must be present with
    // its JSON type (lowTimeSeconds integral) and "layout" must be a raw value exactly. A missing
    // or null "blinkInOvertime" is absent; unknown keys are ignored. Throws json::DecodingError.
    static StageOverlayStyle fromJSON(const QJsonValue &value);

    bool operator==(const StageOverlayStyle &) const = default;
};

template <> struct RawValues<StageOverlayStyle::Layout> {
    static constexpr std::array cases {std::pair {StageOverlayStyle::Layout::centered, std::string_view("centered")},
        std::pair {StageOverlayStyle::Layout::split, std::string_view("split")},
        std::pair {StageOverlayStyle::Layout::corner, std::string_view("corner")}};
};

} // namespace veltrane
