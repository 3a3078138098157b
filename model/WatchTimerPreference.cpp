/*
 * Checks a countdown's display preference against its limits and converts it to and from JSON.
 * Decoding and checking are separate steps, so a decoded value can lie outside the limits until
 * isValid() has accepted it. The two encoders describe the same five keys, and a change to one
 * must be made in the other.
 */
#include "model/WatchTimerPreference.h"

#include "platform/Json.h"
#include "platform/JsonText.h"
#include "platform/Text.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

bool WatchTimerPreference::isValid() const
{
    // Counted in graphemes, not UTF-16 units, so an accented letter stored as two code points uses
    // one of the 256 places.
    if (graphemeCount(name) > nameLengthLimit)
        return false;
    if (order < 0 || order > orderMaximum)
        return false;
    if (thresholds.size() > thresholdCountLimit)
        return false;
    // An empty list passes, and so do the end values 0 and 3600.
    return std::all_of(thresholds.cbegin(), thresholds.cend(),
        [](qint64 threshold) { return threshold >= 0 && threshold <= thresholdMaximum; });
}

QJsonObject WatchTimerPreference::toJSON() const
{
    QJsonArray thresholdArray;
    for (const qint64 threshold : thresholds)
        thresholdArray.append(threshold);
    return QJsonObject {
        {u"show"_s, show},
        {u"name"_s, name},
        {u"order"_s, order},
        {u"thresholds"_s, thresholdArray},
        {u"haptics"_s, haptics},
    };
}

void WatchTimerPreference::appendJSON(QByteArray &out) const
{
    // The keys of toJSON() in QJsonObject's order.
    json::ObjectText object(out);
    json::appendBoolean(object.member(u"haptics"), haptics);
    json::appendString(object.member(u"name"), name);
    json::appendInteger(object.member(u"order"), order);
    json::appendBoolean(object.member(u"show"), show);
    object.member(u"thresholds") += '[';
    for (qsizetype i = 0; i < thresholds.size(); ++i) {
        if (i > 0)
            out += ',';
        json::appendInteger(out, thresholds[i]);
    }
    out += ']';
    object.finish();
}

WatchTimerPreference WatchTimerPreference::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    WatchTimerPreference preference;
    preference.show = reader.boolean(u"show");
    preference.name = reader.string(u"name");
    preference.order = reader.integer(u"order");
    // The default list already holds 60; without clearing it, decoding [30, 10] would give [60,
    // 30, 10].
    preference.thresholds.clear();
    for (const QJsonValue &threshold : reader.array(u"thresholds"))
        preference.thresholds.append(json::readInteger(threshold));
    preference.haptics = reader.boolean(u"haptics");
    return preference;
}

} // namespace veltrane
