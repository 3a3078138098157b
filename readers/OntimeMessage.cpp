/*
 * Merges Ontime's WebSocket messages into one stored runtime object and turns that runtime into
 * timer readings. applyOntimeMessage checks and parses a message, works out its kind, writes the
 * payload into the state, then hands the whole runtime to ontimeReadings. That builds one
 * candidate for the main timer and one for each auxiliary timer present, and keeps those that pass
 * isValid(). Because the readings come from the merged state and not from the message, a message
 * that carries one part still yields readings for timers stored earlier.
 */
#include "readers/OntimeMessage.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "readers/JSONValueHelpers.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// Keeps the count well inside qint64 before the cast in detailsOf, since converting a double that
// is out of range is undefined in C++.
constexpr double rundownEventLimit = 1'000'000;
const QString ontimePartPrefix = u"ontime-"_s;

std::optional<QJsonObject> objectUnder(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

// Ontime's numbers arrive in milliseconds and readings hold seconds, so 90500 becomes 90.5. An
// absent number stays absent instead of turning into zero.
std::optional<double> secondsOf(std::optional<double> milliseconds)
{
    if (!milliseconds)
        return std::nullopt;
    return *milliseconds / 1000.0;
}

SharedTimerReading baseReading(const QUuid &sourceID, Date now)
{
    SharedTimerReading reading;
    reading.sourceID = sourceID;
    reading.sampledAt = now;
    reading.rate = 1.0;
    reading.extrapolate = false;
    reading.available = true;
    return reading;
}

// Builds up to two parts joined by a middle dot, for example "Rundown: 12 events · Next: Keynote".
// A part whose data is missing or out of range is dropped, and with none left the reading has no
// details.
std::optional<QString> detailsOf(const QJsonObject &runtime)
{
    QStringList lines;
    if (const auto rundown = objectUnder(runtime, u"rundown"_s)) {
        const std::optional<double> count = jsonNumberUnder(*rundown, u"numEvents"_s);
        if (count && *count >= 0 && *count <= rundownEventLimit)
            lines.append(u"Rundown: "_s + QString::number(qint64(*count)) + u" events"_s);
    }
    if (const auto next = objectUnder(runtime, u"eventNext"_s)) {
        const std::optional<QString> title = jsonTextUnder(*next, u"title"_s);
        if (title && !title->isEmpty())
            lines.append(u"Next: "_s + graphemePrefix(*title, SharedTimerReading::titleLengthLimit));
    }
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(u" \u00B7 "_s);
}

SharedTimerReading currentReading(const QJsonObject &runtime, const QJsonObject &timer, const QUuid &sourceID, Date now)
{
    const QJsonObject eventNow = objectUnder(runtime, u"eventNow"_s).value_or(QJsonObject());
    const std::optional<QString> timerType = jsonTextUnder(eventNow, u"timerType"_s);

    // Countdown is the default, so an absent or unknown timer type reads `current` as time
    // remaining. "clock" and "none" still read `current`, but with an unknown metric.
    SharedTimerMetric metric = SharedTimerMetric::remaining;
    QString valueKey = u"current"_s;
    bool countdown = true;
    if (timerType == u"count-up"_s) {
        metric = SharedTimerMetric::elapsed;
        valueKey = u"elapsed"_s;
        countdown = false;
    } else if (timerType == u"clock"_s || timerType == u"none"_s) {
        metric = SharedTimerMetric::unknown;
        countdown = false;
    }

    SharedTimerReading reading = baseReading(sourceID, now);
    reading.timerID = u"current"_s;
    reading.seconds = secondsOf(jsonNumberUnder(timer, valueKey));
    reading.metric = metric;
    // Seconds go in only for a countdown, because a value below zero means overtime there:
    // `current` of -1500 with "play" gives -1.5 and overtime, while a count-up stays running.
    reading.state = ontimePlaybackState(jsonTextUnder(timer, u"playback"_s), countdown ? reading.seconds : std::nullopt,
        jsonTextUnder(timer, u"phase"_s));
    reading.details = detailsOf(runtime);
    reading.title = graphemePrefix(
        jsonTextUnder(eventNow, u"title"_s).value_or(u"Current event"_s), SharedTimerReading::titleLengthLimit);
    if (const auto id = jsonTextUnder(eventNow, u"id"_s))
        reading.targetID = graphemePrefix(*id, SharedTimerReading::targetIDLengthLimit);
    reading.capabilities = {SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::stop,
        SharedTimerAction::reset, SharedTimerAction::adjust};
    return reading;
}

SharedTimerReading auxiliaryReading(const QJsonObject &aux, int index, const QUuid &sourceID, Date now)
{
    const bool countsUp = jsonTextUnder(aux, u"direction"_s) == u"count-up"_s;
    SharedTimerReading reading = baseReading(sourceID, now);
    reading.timerID = u"aux"_s + QString::number(index);
    reading.title = u"Auxiliary timer "_s + QString::number(index);
    reading.seconds = secondsOf(jsonNumberUnder(aux, u"current"_s));
    reading.metric = countsUp ? SharedTimerMetric::elapsed : SharedTimerMetric::remaining;
    reading.state = ontimePlaybackState(
        jsonTextUnder(aux, u"playback"_s), countsUp ? std::nullopt : reading.seconds, std::nullopt);
    reading.capabilities
        = {SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::stop, SharedTimerAction::adjust};
    return reading;
}

} // namespace

std::optional<QList<SharedTimerReading>> applyOntimeMessage(
    QByteArrayView message, const QUuid &sourceID, Date now, OntimeTimerState &state)
{
    // Checked before parsing, so an oversized message costs no parse. The throws in this function
    // come before the first insert, which is how a failed message leaves the state as it was.
    if (message.size() > ontimeMessageLimit)
        throw SharedTimerError(SharedTimerError::response);
    const QJsonValue value = json::parse(message);
    // Only an object or an array counts as a JSON document here; a bare value is not one.
    if (!value.isObject() && !value.isArray())
        throw json::DecodingError(u"The message is not a JSON object or array."_s);
    if (!value.isObject())
        throw SharedTimerError(SharedTimerError::response);
    const QJsonObject object = value.toObject();

    // "type" wins when both keys hold text; with neither, the kind is empty and the message ends
    // as nullopt below.
    const QString kind = jsonTextUnder(object, u"type"_s).value_or(jsonTextUnder(object, u"tag"_s).value_or(QString()));
    QJsonObject payload;
    if (const auto given = objectUnder(object, u"payload"_s))
        payload = *given;
    else if (kind != u"ontime-eventNext"_s)
        return std::nullopt;

    if (kind == u"ontime"_s || kind == u"poll"_s || kind == u"runtime-data"_s) {
        // The merge is shallow: a key in the payload replaces that whole part, and parts the
        // payload leaves out stay as they were.
        for (auto it = payload.constBegin(); it != payload.constEnd(); ++it)
            state.runtime.insert(it.key(), it.value());
    } else if (kind.startsWith(ontimePartPrefix)) {
        // The text after the prefix is the key, so "ontime-timer" replaces "timer". An
        // "ontime-eventNext" without a payload stores an empty object, which drops the "Next:"
        // line from the details.
        state.runtime.insert(kind.mid(ontimePartPrefix.size()), payload);
    } else {
        return std::nullopt;
    }
    return ontimeReadings(state.runtime, sourceID, now);
}

QList<SharedTimerReading> ontimeReadings(const QJsonObject &runtime, const QUuid &sourceID, Date now)
{
    QList<SharedTimerReading> candidates;
    if (const auto timer = objectUnder(runtime, u"timer"_s))
        candidates.append(currentReading(runtime, *timer, sourceID, now));
    for (int index = 1; index <= 3; ++index) {
        if (const auto aux = objectUnder(runtime, u"auxtimer"_s + QString::number(index)))
            candidates.append(auxiliaryReading(*aux, index, sourceID, now));
    }
    // Invalid candidates are dropped one by one, so a bad auxiliary timer does not hide the
    // others.
    QList<SharedTimerReading> readings;
    for (SharedTimerReading &reading : candidates) {
        if (reading.isValid())
            readings.append(std::move(reading));
    }
    return readings;
}

SharedTimerState ontimePlaybackState(
    const std::optional<QString> &playback, std::optional<double> seconds, const std::optional<QString> &phase)
{
    if (!playback)
        return SharedTimerState::unknown;
    // Before a rolling event starts, Ontime holds `current` at the event's full duration and
    // counts the wait elsewhere: showing that frozen value as running would be wrong.
    if (*playback == u"roll"_s && phase == u"pending"_s)
        return SharedTimerState::unknown;
    // Ontime runs a timer under three words: "play", "roll" (the current event's timer in roll
    // mode) and "start" (a running auxiliary timer).
    if (*playback == u"play"_s || *playback == u"roll"_s || *playback == u"start"_s)
        return seconds && *seconds < 0 ? SharedTimerState::overtime : SharedTimerState::running;
    if (*playback == u"pause"_s)
        return SharedTimerState::paused;
    if (*playback == u"stop"_s || *playback == u"armed"_s)
        return SharedTimerState::stopped;
    return SharedTimerState::unknown;
}

} // namespace veltrane
