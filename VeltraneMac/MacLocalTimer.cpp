/*
 * Converts a countdown to a JSON object and back, both directions using the same keys.
 */
#include "VeltraneMac/MacLocalTimer.h"

#include "platform/Json.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QJsonObject MacLocalTimer::toJSON() const
{
    QJsonObject object {
        {u"id"_s, json::toJSON(id)},
        {u"name"_s, name},
        {u"duration"_s, duration},
    };
    // The test is for presence, not value: a remaining time of 0 is written too.
    if (pausedRemaining)
        object.insert(u"pausedRemaining"_s, *pausedRemaining);
    if (deadline)
        object.insert(u"deadline"_s, json::toJSON(*deadline));
    return object;
}

MacLocalTimer MacLocalTimer::fromJSON(const QJsonValue &value)
{
    // Errors from the reader pass straight to the caller, so no half-filled timer is returned.
    const json::ObjectReader reader(value);
    MacLocalTimer timer;
    timer.id = reader.uuid(u"id");
    timer.name = reader.string(u"name");
    timer.duration = reader.integer(u"duration");
    timer.pausedRemaining = reader.optionalNumber(u"pausedRemaining");
    timer.deadline = reader.optionalDate(u"deadline");
    return timer;
}

} // namespace veltrane
