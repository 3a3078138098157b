/*
 * Converts timer snapshots into the JSON feed that one machine serves, and a received feed back
 * into timer readings. When sending, makeClock filters and converts one snapshot at a time and
 * encoded writes the finished feed. When receiving, decode checks only the shape of the JSON, and
 * makeReadings judges the values: a wrong version, a repeated id or an excessive age gets through
 * decode and is refused there. Ages cross the network instead of absolute times, so each side
 * subtracts only from its own clock.
 */
#include "network/records/TimerBroadcast.h"

#include "model/SharedTimerError.h"
#include "model/WatchTimerSnapshot.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr QStringView resiProvider = u"resi";

// The same snapshot id gives the same clock id in every answer, so a reader can match clocks
// between polls. SHA-256 yields 32 bytes, hence 64 hex digits, and toHex writes them in lower
// case: exactly what isValidClockID demands on the other side.
QString hashedClockID(const QString &snapshotID)
{
    return QString::fromLatin1(QCryptographicHash::hash(snapshotID.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// True for an empty text as well; the length test in isValidClockID is what rules that out.
bool isLowerCaseHex(QStringView text)
{
    return std::all_of(
        text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

bool isValidClockID(const QString &id)
{
    return id.size() == TimerBroadcast::clockIDLength && isLowerCaseHex(id);
}

} // namespace

QJsonObject TimerBroadcast::Clock::toJSON() const
{
    QJsonObject object {
        {u"id"_s, id},
        {u"name"_s, name},
        {u"metric"_s, json::enumToJSON(metric)},
        {u"state"_s, json::enumToJSON(state)},
        {u"rate"_s, rate},
        {u"age"_s, age},
        {u"freshness"_s, freshness},
        {u"moving"_s, moving},
        {u"available"_s, available},
        {u"resiPreview"_s, resiPreview},
    };
    if (seconds)
        object.insert(u"seconds"_s, *seconds);
    if (minimumSeconds)
        object.insert(u"minimumSeconds"_s, *minimumSeconds);
    if (waitingForStart)
        object.insert(u"waitingForStart"_s, *waitingForStart);
    return object;
}

TimerBroadcast::Clock TimerBroadcast::Clock::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Clock clock;
    clock.id = reader.string(u"id");
    clock.name = reader.string(u"name");
    clock.metric = reader.enumeration<SharedTimerMetric>(u"metric");
    clock.state = reader.enumeration<SharedTimerState>(u"state");
    clock.seconds = reader.optionalNumber(u"seconds");
    clock.rate = reader.number(u"rate");
    clock.age = reader.number(u"age");
    clock.freshness = reader.number(u"freshness");
    clock.moving = reader.boolean(u"moving");
    clock.available = reader.boolean(u"available");
    clock.minimumSeconds = reader.optionalNumber(u"minimumSeconds");
    clock.waitingForStart = reader.optionalBoolean(u"waitingForStart");
    clock.resiPreview = reader.boolean(u"resiPreview");
    return clock;
}

QJsonObject TimerBroadcast::toJSON() const
{
    QJsonArray clocks;
    for (const Clock &clock : timers)
        clocks.append(clock.toJSON());
    return QJsonObject {
        {u"version"_s, version},
        {u"hostName"_s, hostName},
        {u"timers"_s, clocks},
    };
}

TimerBroadcast TimerBroadcast::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    TimerBroadcast feed;
    feed.version = reader.integer(u"version");
    feed.hostName = reader.string(u"hostName");
    // A clock that fails to decode throws out of this loop, so the whole feed is lost and not just
    // that clock.
    for (const QJsonValue &clock : reader.array(u"timers"))
        feed.timers.append(Clock::fromJSON(clock));
    return feed;
}

QByteArray TimerBroadcast::encoded() const
{
    return json::write(toJSON());
}

TimerBroadcast TimerBroadcast::decode(QByteArrayView body)
{
    return fromJSON(json::parse(body));
}

std::optional<TimerBroadcast::Clock> TimerBroadcast::makeClock(const WatchTimerSnapshot &snapshot, Date now)
{
    if (!snapshot.isValid())
        return std::nullopt;
    // A snapshot whose raw metric or state matches no enumerator is dropped here and never reaches
    // the feed.
    const std::optional<SharedTimerMetric> metric = fromRawValue<SharedTimerMetric>(snapshot.metric);
    const std::optional<SharedTimerState> state = fromRawValue<SharedTimerState>(snapshot.state);
    if (!metric || !state)
        return std::nullopt;
    // NaN fails the comparison too.
    if (!(snapshot.freshness >= 1))
        return std::nullopt;

    const ClockTiming timing(snapshot);
    Clock clock;
    clock.id = hashedClockID(snapshot.id);
    clock.name = snapshot.name;
    clock.metric = *metric;
    clock.state = *state;
    // The value as of the last sync, not advanced to `now`; the reader makes up the difference
    // from `age`.
    clock.seconds = snapshot.seconds;
    clock.rate = snapshot.rate;
    // Age and availability are judged separately. With a freshness of 15, a sync 10 seconds ago
    // gives age 10 and an available clock; at 20 seconds the clock is still sent, with age 20 and
    // available false.
    clock.age = timing.age(now);
    clock.freshness = snapshot.freshness;
    clock.moving = snapshot.estimate;
    clock.available = timing.available(now);
    clock.minimumSeconds = snapshot.minimumSeconds;
    clock.waitingForStart = snapshot.waitingForStart;
    clock.resiPreview = snapshot.provider == resiProvider;
    return clock;
}

// Copies what it needs, so it can outlive the snapshot and be asked again with a later `now`.
TimerBroadcast::ClockTiming::ClockTiming(const WatchTimerSnapshot &snapshot)
    : lastSourceSync(snapshot.lastSourceSync)
    , freshness(snapshot.freshness)
    , canBeAvailable(snapshot.seconds.has_value() && snapshot.sourceConnected)
{
}

double TimerBroadcast::ClockTiming::age(Date now) const
{
    // A sync time ahead of `now` gives 0 and one more than a day back gives 86400, so the sender
    // stays within the range makeReadings accepts. NaN is caught first because std::clamp gives no
    // usable result for it.
    const double sinceSync = (now - lastSourceSync).count();
    return std::isnan(sinceSync) ? 0.0 : std::clamp(sinceSync, 0.0, ageLimit);
}

bool TimerBroadcast::ClockTiming::available(Date now) const
{
    // A source clock slightly ahead of ours still counts; judged on the unlimited interval.
    const double sinceSync = (now - lastSourceSync).count();
    // The clamped age would not do here: it turns a sync far in the future into 0, which would
    // look perfectly fresh. NaN fails both comparisons and yields false.
    return canBeAvailable && sinceSync >= -WatchTimerSnapshot::freshnessLeeway && sinceSync <= freshness;
}

QList<SharedTimerReading> TimerBroadcast::makeReadings(
    const QUuid &sourceID, Date now, bool includeResiPreviews, double latency) const
{
    if (version != currentVersion)
        throw SharedTimerError(SharedTimerError::response);
    if (hostName.isEmpty() || graphemeCount(hostName) > hostNameLengthLimit)
        throw SharedTimerError(SharedTimerError::response);
    if (timers.size() > clockCountLimit)
        throw SharedTimerError(SharedTimerError::response);
    // The set swallows repeats, so fewer ids than clocks means that two clocks share one. Their
    // readings would carry the same source and timer id and could not be told apart.
    QSet<QString> ids;
    for (const Clock &clock : timers)
        ids.insert(clock.id);
    if (ids.size() != timers.size())
        throw SharedTimerError(SharedTimerError::response);

    // Every clock is checked, the ones left out included: a feed with any fault is not trusted.
    QList<SharedTimerReading> readings;
    for (const Clock &clock : timers) {
        if (!isValidClockID(clock.id))
            throw SharedTimerError(SharedTimerError::response);
        // The limit itself is allowed, since that is what the sender's clamp produces for old
        // syncs.
        if (!std::isfinite(clock.age) || !(clock.age >= 0) || clock.age > ageLimit)
            throw SharedTimerError(SharedTimerError::response);
        if (!std::isfinite(latency) || !(latency >= 0))
            throw SharedTimerError(SharedTimerError::response);

        // With age 10 and latency 0.2 the sample lies 10.2 seconds back on the receiver's clock. A
        // freshness of 10 then makes the reading unavailable even if the sender marked it
        // available; the reverse cannot happen, as both conditions must hold.
        const double sinceSample = clock.age + latency;
        SharedTimerReading reading;
        reading.sourceID = sourceID;
        reading.timerID = clock.id;
        reading.title = clock.name;
        reading.seconds = clock.seconds;
        reading.metric = clock.metric;
        reading.state = clock.state;
        reading.sampledAt = now - Duration(sinceSample);
        reading.rate = clock.rate;
        reading.extrapolate = clock.moving;
        reading.available = clock.available && clock.freshness >= sinceSample;
        reading.minimumSeconds = clock.minimumSeconds;
        reading.waitingForStart = clock.waitingForStart;
        reading.broadcastFreshness = clock.freshness;
        reading.broadcastResiPreview = clock.resiPreview;
        if (!reading.isValid())
            throw SharedTimerError(SharedTimerError::response);

        if (clock.resiPreview && !includeResiPreviews)
            continue;
        readings.append(reading);
    }
    return readings;
}

} // namespace veltrane
