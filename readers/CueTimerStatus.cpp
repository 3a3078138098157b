/*
 * Parses one status frame into readings, all stamped with the same time. The active timer is read
 * first and is required: if its time cannot be read, the whole frame fails. The list timers are
 * optional, and a malformed list only leaves them out. Both kinds are built as candidates first,
 * and one validity test at the end decides which are returned.
 */
#include "readers/CueTimerStatus.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "readers/CueTimerFrames.h"
#include "readers/JSONValueHelpers.h"

#include <QJsonObject>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// "h" and "m" may be the empty text, meaning 0; "s" may not.
double readTimePart(const QJsonObject &status, const QString &key, bool emptyMeansZero)
{
    // A missing key reads as Undefined, which is neither text nor number, so it throws even where
    // the empty text would mean 0.
    const QJsonValue value = status.value(key);
    if (emptyMeansZero && value.isString() && value.toString().isEmpty())
        return 0;
    const std::optional<double> number = readJSONNumberOrText(value);
    if (!number)
        throw SharedTimerError(SharedTimerError::response);
    return *number;
}

bool isTrue(const QJsonValue &value)
{
    // Only a JSON true counts; a missing key, the number 1 or the text "true" gives false.
    return value.isBool() && value.toBool();
}

SharedTimerReading activeReading(const QJsonObject &status, const QUuid &sourceID, Date now)
{
    // Each part keeps its own sign and is not limited to 59. "h" 1, "m" "2" and "s" "3.5" give
    // 3600 + 120 + 3.5 = 3723.5; an empty "h", "m" -1 and "s" -5 give -65.
    const double hours = readTimePart(status, u"h"_s, true) * 3600;
    const double minutes = readTimePart(status, u"m"_s, true) * 60;
    const double seconds = readTimePart(status, u"s"_s, false);
    const double total = hours + minutes + seconds;
    const std::optional<double> speed = readJSONNumberOrText(status.value(u"speed"_s));

    SharedTimerReading reading;
    reading.sourceID = sourceID;
    reading.timerID = u"active"_s;
    const QJsonValue name = status.value(u"name"_s);
    // Cut like the list titles: an over-long name must not make the running timer vanish.
    reading.title = name.isString() && !name.toString().isEmpty()
        ? graphemePrefix(name.toString(), SharedTimerReading::titleLengthLimit)
        : u"Active timer"_s;
    reading.seconds = total;
    reading.metric = isTrue(status.value(u"Clock"_s)) ? SharedTimerMetric::unknown : SharedTimerMetric::remaining;
    // Pause is tested first, so a timer paused at -5 is paused and not overtime. A total of zero
    // or more without Pause leaves the state unknown.
    if (isTrue(status.value(u"Pause"_s)))
        reading.state = SharedTimerState::paused;
    else if (total < 0)
        reading.state = SharedTimerState::overtime;
    else
        reading.state = SharedTimerState::unknown;
    reading.sampledAt = now;
    // The speed is a percentage: 150 gives a rate of 1.5. Unlike the time parts, a missing or
    // unreadable speed does not fail the frame but counts as normal speed.
    reading.rate = speed ? *speed / 100 : 1.0;
    reading.extrapolate = false;
    reading.capabilities = {SharedTimerAction::pause, SharedTimerAction::reset, SharedTimerAction::adjust};
    reading.available = true;
    return reading;
}

SharedTimerReading listReading(
    const QString &listID, const QString &key, const QJsonObject &timer, const QUuid &sourceID, Date now)
{
    SharedTimerReading reading;
    reading.sourceID = sourceID;
    // The list ID is part of the timer ID, so the same key in two lists gives two different
    // timers.
    reading.timerID = listID + u'/' + key;
    const QJsonValue name = timer.value(u"name"_s);
    reading.title = graphemePrefix(name.isString() ? name.toString() : key, SharedTimerReading::titleLengthLimit);
    const QJsonValue duration = timer.value(u"duration"_s);
    // The text "1:30" gives 90. Text that is no clock time gives no seconds, and a duration that
    // is not text leaves the field at its default.
    if (duration.isString())
        reading.seconds = parseClockText(duration.toString());
    reading.metric = SharedTimerMetric::duration;
    reading.state = SharedTimerState::unknown;
    reading.sampledAt = now;
    reading.rate = 1.0;
    reading.extrapolate = false;
    reading.capabilities = {SharedTimerAction::start};
    reading.available = true;
    return reading;
}

QList<SharedTimerReading> listReadings(const QJsonObject &status, const QUuid &sourceID, Date now)
{
    const QJsonValue timersValue = status.value(u"timers"_s);
    if (!timersValue.isObject())
        return {};
    const QJsonObject timers = timersValue.toObject();
    // One entry that is not an object discards the whole list, not just that entry; the active
    // timer is still returned.
    for (auto it = timers.constBegin(); it != timers.constEnd(); ++it) {
        if (!it.value().isObject())
            return {};
    }
    const QJsonValue listValue = status.value(u"listGUID"_s);
    const QString listID = listValue.isString() ? listValue.toString() : u"active-list"_s;

    // QJsonObject orders its keys by UTF-16 unit; the list is ordered by code point after NFC.
    QStringList keys = timers.keys();
    std::stable_sort(
        keys.begin(), keys.end(), [](const QString &a, const QString &b) { return compareText(a, b) < 0; });
    // The cut comes before unusable keys are skipped, so those use up places: with 130 keys, two
    // of the first 128 unusable, 126 readings result.
    if (keys.size() > cueTimerListLimit)
        keys.resize(cueTimerListLimit);

    QList<SharedTimerReading> readings;
    for (const QString &key : std::as_const(keys)) {
        // In a frame cut at "$", a key can contain that character only through a JSON escape.
        if (key.isEmpty() || key.contains(u'#') || key.contains(u'$'))
            continue;
        readings.append(listReading(listID, key, timers.value(key).toObject(), sourceID, now));
    }
    return readings;
}

} // namespace

QList<SharedTimerReading> readCueTimerStatus(QByteArrayView frame, const QUuid &sourceID, Date now)
{
    if (frame.size() > cueTimerBufferLimit)
        throw SharedTimerError(SharedTimerError::response);
    const QJsonValue value = json::parse(frame);
    if (!value.isObject())
        throw SharedTimerError(SharedTimerError::response);
    const QJsonObject status = value.toObject();

    QList<SharedTimerReading> candidates {activeReading(status, sourceID, now)};
    candidates.append(listReadings(status, sourceID, now));
    QList<SharedTimerReading> readings;
    for (SharedTimerReading &reading : candidates) {
        if (reading.isValid())
            readings.append(std::move(reading));
    }
    return readings;
}

} // namespace veltrane
