// The read side of the store: snapshots of the saved readings, source titles and control tokens.

#include "model/TimerStore.h"

#include "platform/RawEnum.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

QStringList sortedCapabilityTexts(const SharedTimerReading &reading)
{
    QStringList texts;
    for (const SharedTimerAction action : reading.capabilities)
        texts.append(rawValue(action));
    texts.sort();
    return texts;
}

bool isEstimated(const SharedTimerReading &reading, const SharedTimerSource &source)
{
    // Ontime streams its own ticking clock, so its values are always carried forward.
    const bool mayExtrapolate = reading.extrapolate || source.provider == SharedTimerProvider::ontime;
    const bool moving = reading.state == SharedTimerState::running || reading.state == SharedTimerState::overtime;
    const bool timed = reading.metric == SharedTimerMetric::remaining || reading.metric == SharedTimerMetric::elapsed
        || reading.metric == SharedTimerMetric::playbackRemaining;
    return mayExtrapolate && moving && timed;
}

} // namespace

WatchTimerPreference TimerStore::preference(const QString &id) const
{
    return m_saved.preferences.value(id, WatchTimerPreference());
}

QString TimerStore::timerName(const SharedTimerReading &reading) const
{
    const auto name = m_saved.names.constFind(reading.id());
    return name != m_saved.names.cend() ? *name : reading.title;
}

QUuid TimerStore::controlToken(const SharedTimerReading &reading, const SharedTimerSource &source) const
{
    const QString id = reading.id();
    const QString signature = QStringList{
        source.fingerprint(),
        id,
        reading.targetID.value_or(QString()),
        reading.title,
        rawValue(reading.state),
        sortedCapabilityTexts(reading).join(u','),
        reading.waitingForStart.value_or(false) ? u"true"_s : u"false"_s,
    }.join(u'|');
    const auto existing = m_controlTokens.constFind(id);
    if (existing != m_controlTokens.cend() && existing->first == signature)
        return existing->second;
    const QUuid token = QUuid::createUuid();
    m_controlTokens.insert(id, {signature, token});
    return token;
}

WatchTimerSnapshot TimerStore::makeSnapshot(const SharedTimerReading &reading, const SharedTimerSource &source) const
{
    WatchTimerSnapshot snapshot;
    snapshot.id = reading.id();
    snapshot.sourceID = source.id;
    snapshot.preference = preference(snapshot.id);
    snapshot.name = snapshot.preference.name.isEmpty() ? timerName(reading) : snapshot.preference.name;
    snapshot.source = source.displayName();
    snapshot.provider
        = source.provider == SharedTimerProvider::sharedTimers && reading.broadcastResiPreview.value_or(false)
        ? rawValue(SharedTimerProvider::resi)
        : rawValue(source.provider);
    snapshot.metric = rawValue(reading.metric);
    snapshot.state = rawValue(reading.state);
    snapshot.seconds = reading.seconds;
    snapshot.rate = reading.rate;
    snapshot.referenceAt = reading.sampledAt;
    snapshot.lastSourceSync = reading.sampledAt;
    snapshot.estimate = isEstimated(reading, source);
    if (reading.metric == SharedTimerMetric::remaining && snapshot.estimate && reading.seconds)
        snapshot.expectedEnd = reading.sampledAt + Duration(*reading.seconds / std::max(reading.rate, 0.001));
    snapshot.freshness = freshnessWindow(source, reading);
    snapshot.sourceConnected
        = reading.available && m_connections.value(source.id, SourceConnection::stale) == SourceConnection::live;
    snapshot.minimumSeconds = reading.minimumSeconds;
    snapshot.waitingForStart = reading.waitingForStart;
    snapshot.targetID = reading.targetID;
    if (!reading.capabilities.empty()) {
        snapshot.controlToken = controlToken(reading, source);
        snapshot.controls = sortedCapabilityTexts(reading);
    }
    snapshot.noUpcomingCue = reading.noUpcomingCue;
    return snapshot;
}

QList<WatchTimerSnapshot> TimerStore::snapshots() const
{
    QList<WatchTimerSnapshot> result;
    for (const SharedTimerReading &reading : m_saved.readings) {
        if (m_saved.removedCountdowns.contains(reading.id()))
            continue;
        if (const SharedTimerSource *source = findSource(reading.sourceID))
            result.append(makeSnapshot(reading, *source));
    }
    std::stable_sort(result.begin(), result.end(), [](const WatchTimerSnapshot &a, const WatchTimerSnapshot &b) {
        if (a.preference.order != b.preference.order)
            return a.preference.order < b.preference.order;
        return compareText(a.id, b.id) < 0;
    });
    if (result.size() > snapshotLimit)
        result.resize(snapshotLimit);
    return result;
}

std::optional<WatchTimerSnapshot> TimerStore::snapshot(const QString &id) const
{
    if (m_saved.removedCountdowns.contains(id))
        return std::nullopt;
    const auto reading = std::find_if(
        m_saved.readings.cbegin(), m_saved.readings.cend(), [&](const SharedTimerReading &r) { return r.id() == id; });
    if (reading == m_saved.readings.cend())
        return std::nullopt;
    const SharedTimerSource *source = findSource(reading->sourceID);
    if (!source)
        return std::nullopt;
    return makeSnapshot(*reading, *source);
}

QString TimerStore::sourceTitle(const SharedTimerSource &source) const
{
    const QString displayName = source.displayName();
    const auto computerName = m_computerNames.constFind(source.id);
    if (computerName != m_computerNames.cend() && computerName->compare(displayName, Qt::CaseInsensitive) != 0)
        return displayName + u" \u00B7 "_s + *computerName;
    return displayName;
}

} // namespace veltrane
