/*
 * Converts the overlay style to a JSON object and back. toJSON and fromJSON share nothing but the
 * key names, so a field added or renamed in one needs the same change in the other to survive a
 * round trip.
 */
#include "stage/StageOverlayStyle.h"

#include "platform/Json.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QJsonObject StageOverlayStyle::toJSON() const
{
    QJsonObject object {
        {u"layout"_s, json::enumToJSON(layout)},
        {u"showTitle"_s, showTitle},
        {u"transparent"_s, transparent},
        {u"titleColor"_s, titleColor},
        {u"countdownColor"_s, countdownColor},
        {u"lowTimeColor"_s, lowTimeColor},
        {u"overtimeColor"_s, overtimeColor},
        {u"statusColor"_s, statusColor},
        {u"backgroundColor"_s, backgroundColor},
        {u"titleSize"_s, titleSize},
        {u"countdownSize"_s, countdownSize},
        {u"statusSize"_s, statusSize},
        {u"lowTimeSeconds"_s, lowTimeSeconds},
        {u"customCSS"_s, customCSS},
    };
    // Written only when set, which keeps "not chosen" apart from false: an unset value leaves the
    // key out, while false is stored as false.
    if (blinkInOvertime)
        object.insert(u"blinkInOvertime"_s, *blinkInOvertime);
    return object;
}

StageOverlayStyle StageOverlayStyle::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    // Filled as a local, so if a read throws, the caller gets no half-filled style.
    StageOverlayStyle style;
    style.layout = reader.enumeration<Layout>(u"layout");
    style.showTitle = reader.boolean(u"showTitle");
    style.transparent = reader.boolean(u"transparent");
    style.titleColor = reader.string(u"titleColor");
    style.countdownColor = reader.string(u"countdownColor");
    style.lowTimeColor = reader.string(u"lowTimeColor");
    style.overtimeColor = reader.string(u"overtimeColor");
    // Read as optional because toJSON leaves this key out when the value is unset.
    style.blinkInOvertime = reader.optionalBoolean(u"blinkInOvertime");
    style.statusColor = reader.string(u"statusColor");
    style.backgroundColor = reader.string(u"backgroundColor");
    style.titleSize = reader.number(u"titleSize");
    style.countdownSize = reader.number(u"countdownSize");
    style.statusSize = reader.number(u"statusSize");
    style.lowTimeSeconds = reader.integer(u"lowTimeSeconds");
    style.customCSS = reader.string(u"customCSS");
    return style;
}

} // namespace veltrane
