/*
 * Checks one timer reading and moves it to and from JSON. toJSON() and appendJSON() write the same
 * fields, the first as a Qt object and the second as text in an existing buffer, and fromJSON()
 * reads them back. Decoding checks no lengths or ranges, which is the work of isValid(). A new
 * stored field has to be added to both writers and the reader, and a new number also to
 * ReadingTextCache::encodesTheSame(), which compares numbers bit by bit.
 */
#include "model/SharedTimerReading.h"

#include "platform/Json.h"
#include "platform/JsonText.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"

#include <QJsonArray>

#include <cmath>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// A cluster is at least one code unit: a text no longer than `limit` units fits without being
// walked, as nearly every reading's texts do (the walk costs as much as the rest of the check).
bool fitsGraphemes(const QString &text, qsizetype limit)
{
    // For a limit of 5, five letters each followed by a combining accent are 10 code units, so the
    // first test fails, but they count as 5 clusters and fit.
    return text.size() <= limit || graphemeCount(text) <= limit;
}

bool fitsLength(const std::optional<QString> &text, qsizetype limit)
{
    return !text || fitsGraphemes(*text, limit);
}

// An absent value passes. The bound applies to both signs, so a remaining time that has run below
// zero is accepted as far as the same limit.
bool isFiniteWithin(const std::optional<double> &value, double magnitude)
{
    return !value || (std::isfinite(*value) && std::fabs(*value) <= magnitude);
}

} // namespace

// The UUID text holds no colon, so the first colon ends the source part even when the timer id
// contains colons itself.
QString SharedTimerReading::id() const
{
    return uuidText(sourceID) + u':' + timerID;
}

bool SharedTimerReading::isValid() const
{
    // The timer id must not be empty, as it is half of the identity; an empty title is accepted.
    if (timerID.isEmpty() || !fitsGraphemes(timerID, timerIDLengthLimit))
        return false;
    if (!fitsGraphemes(title, titleLengthLimit))
        return false;
    if (!fitsLength(details, detailsLengthLimit))
        return false;
    if (!fitsLength(targetID, targetIDLengthLimit))
        return false;
    if (!isFiniteWithin(seconds, secondsMagnitudeLimit))
        return false;
    if (!std::isfinite(sampledAt.timeIntervalSince1970()))
        return false;
    // -0 >= 0 holds, so a negative zero passes as zero; NaN fails every comparison.
    if (!std::isfinite(rate) || !(rate >= 0) || rate > rateLimit)
        return false;
    if (!isFiniteWithin(minimumSeconds, secondsMagnitudeLimit))
        return false;
    // Both bounds are inclusive. The condition is written as the negation of what is allowed, so a
    // NaN is refused as well.
    if (broadcastFreshness
        && !(std::isfinite(*broadcastFreshness) && *broadcastFreshness >= broadcastFreshnessMinimum
            && *broadcastFreshness <= broadcastFreshnessMaximum))
        return false;
    return true;
}

QJsonObject SharedTimerReading::toJSON() const
{
    QJsonArray actions;
    for (const SharedTimerAction action : capabilities)
        actions.append(json::enumToJSON(action));

    QJsonObject object {
        {u"sourceID"_s, json::toJSON(sourceID)},
        {u"timerID"_s, timerID},
        {u"title"_s, title},
        {u"metric"_s, json::enumToJSON(metric)},
        {u"state"_s, json::enumToJSON(state)},
        {u"sampledAt"_s, json::toJSON(sampledAt)},
        {u"rate"_s, rate},
        {u"extrapolate"_s, extrapolate},
        {u"capabilities"_s, actions},
        {u"available"_s, available},
    };
    // Absent optionals are left out of the object, not written as null. The lambda is generic
    // because the values are numbers, strings and booleans.
    const auto insertIfPresent = [&object](const QString &key, const auto &value) {
        if (value)
            object.insert(key, QJsonValue(*value));
    };
    insertIfPresent(u"seconds"_s, seconds);
    insertIfPresent(u"details"_s, details);
    insertIfPresent(u"targetID"_s, targetID);
    insertIfPresent(u"minimumSeconds"_s, minimumSeconds);
    insertIfPresent(u"waitingForStart"_s, waitingForStart);
    insertIfPresent(u"broadcastFreshness"_s, broadcastFreshness);
    insertIfPresent(u"broadcastResiPreview"_s, broadcastResiPreview);
    insertIfPresent(u"noUpcomingCue"_s, noUpcomingCue);
    return object;
}

// Appends to whatever out already holds, which lets the library write its readings one after
// another into a single buffer. The statements follow the alphabetical order of the keys, so a new
// key must go in at its sorted place.
void SharedTimerReading::appendJSON(QByteArray &out) const
{
    // The keys of toJSON() in QJsonObject's order.
    json::ObjectText object(out);
    json::appendBoolean(object.member(u"available"), available);
    if (broadcastFreshness)
        json::appendNumber(object.member(u"broadcastFreshness"), *broadcastFreshness);
    if (broadcastResiPreview)
        json::appendBoolean(object.member(u"broadcastResiPreview"), *broadcastResiPreview);
    object.member(u"capabilities") += '[';
    bool firstAction = true;
    for (const SharedTimerAction action : capabilities) {
        // The exchange returns true once and false from then on, so a comma precedes every action
        // but the first: start and stop give ["start","stop"], and no actions give [].
        if (!std::exchange(firstAction, false))
            out += ',';
        json::appendEnumeration(out, action);
    }
    out += ']';
    if (details)
        json::appendString(object.member(u"details"), *details);
    json::appendBoolean(object.member(u"extrapolate"), extrapolate);
    json::appendEnumeration(object.member(u"metric"), metric);
    if (minimumSeconds)
        json::appendNumber(object.member(u"minimumSeconds"), *minimumSeconds);
    if (noUpcomingCue)
        json::appendBoolean(object.member(u"noUpcomingCue"), *noUpcomingCue);
    json::appendNumber(object.member(u"rate"), rate);
    // The date is written as its seconds since the reference date, the same number that
    // encodesTheSame() compares.
    json::appendNumber(object.member(u"sampledAt"), sampledAt.timeIntervalSinceReferenceDate());
    if (seconds)
        json::appendNumber(object.member(u"seconds"), *seconds);
    json::appendString(object.member(u"sourceID"), uuidText(sourceID));
    json::appendEnumeration(object.member(u"state"), state);
    if (targetID)
        json::appendString(object.member(u"targetID"), *targetID);
    json::appendString(object.member(u"timerID"), timerID);
    json::appendString(object.member(u"title"), title);
    if (waitingForStart)
        json::appendBoolean(object.member(u"waitingForStart"), *waitingForStart);
    object.finish();
}

// Fields read with an optional reader may be missing and then stay empty; the others are required.
SharedTimerReading SharedTimerReading::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    SharedTimerReading reading;
    reading.sourceID = reader.uuid(u"sourceID");
    reading.timerID = reader.string(u"timerID");
    reading.title = reader.string(u"title");
    reading.seconds = reader.optionalNumber(u"seconds");
    reading.metric = reader.enumeration<SharedTimerMetric>(u"metric");
    reading.state = reader.enumeration<SharedTimerState>(u"state");
    reading.sampledAt = reader.date(u"sampledAt");
    reading.rate = reader.number(u"rate");
    reading.extrapolate = reader.boolean(u"extrapolate");
    // The set drops repeats and the order of the array: ["stop","start","stop"] is read as start
    // and stop, and is written back as ["start","stop"].
    for (const QJsonValue &action : reader.array(u"capabilities"))
        reading.capabilities.insert(json::readEnumeration<SharedTimerAction>(action));
    reading.available = reader.boolean(u"available");
    reading.details = reader.optionalString(u"details");
    reading.targetID = reader.optionalString(u"targetID");
    reading.minimumSeconds = reader.optionalNumber(u"minimumSeconds");
    reading.waitingForStart = reader.optionalBoolean(u"waitingForStart");
    reading.broadcastFreshness = reader.optionalNumber(u"broadcastFreshness");
    reading.broadcastResiPreview = reader.optionalBoolean(u"broadcastResiPreview");
    reading.noUpcomingCue = reader.optionalBoolean(u"noUpcomingCue");
    return reading;
}

} // namespace veltrane
