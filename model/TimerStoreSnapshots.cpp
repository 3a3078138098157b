// The read side of the store: snapshots of the saved readings, source titles and control tokens.

#include "model/TimerStore.h"

#include "platform/RawEnum.h"
#include "platform/UUIDText.h"

#include <QStringList>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// The actions in the order of their texts, worked out once: the controls list is then built in
// that order without sorting per snapshot.
const QList<SharedTimerAction> &actionsByText()
{
    static const QList<SharedTimerAction> actions = [] {
        constexpr auto cases = allCases<SharedTimerAction>();
        QList<SharedTimerAction> all(cases.begin(), cases.end());
        std::sort(all.begin(), all.end(),
            [](SharedTimerAction a, SharedTimerAction b) { return QString(rawValue(a)) < QString(rawValue(b)); });
        return all;
    }();
    return actions;
}

QStringList sortedCapabilityTexts(const SharedTimerReading &reading)
{
    QStringList texts;
    texts.reserve(qsizetype(reading.capabilities.size()));
    for (const SharedTimerAction action : actionsByText()) {
        if (reading.capabilities.contains(action))
            texts.append(rawValue(action));
    }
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

// What a query works out once per source rather than once per reading.
struct TimerStore::SourceFacts {
    QString displayName;
    std::optional<QString> fingerprint;
    bool connected = false;

    SourceFacts(const SharedTimerSource &source, const QHash<QUuid, SourceConnection> &connections)
        : displayName(source.displayName())
        , connected(connections.value(source.id, SourceConnection::stale) == SourceConnection::live)
    {
    }

    const QString &fingerprintOf(const SharedTimerSource &source)
    {
        if (!fingerprint)
            fingerprint = source.fingerprint();
        return *fingerprint;
    }
};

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
    return controlToken(reading, reading.id(), source.fingerprint());
}

QUuid TimerStore::controlToken(
    const SharedTimerReading &reading, const QString &id, const QString &sourceFingerprint) const
{
    // Compared field by field first: most queries find the signature unchanged, and building one
    // copies the capability set.
    const auto existing = m_controlTokens.constFind(id);
    if (existing != m_controlTokens.cend()) {
        const ControlSignature &known = existing->first;
        if (known.sourceFingerprint == sourceFingerprint && known.targetID == reading.targetID.value_or(QString())
            && known.title == reading.title && known.state == reading.state
            && known.capabilities == reading.capabilities
            && known.waitingForStart == reading.waitingForStart.value_or(false))
            return existing->second;
    }
    ControlSignature signature {
        sourceFingerprint,
        reading.targetID.value_or(QString()),
        reading.title,
        reading.state,
        reading.capabilities,
        reading.waitingForStart.value_or(false),
    };
    const QUuid token = QUuid::createUuid();
    m_controlTokens.insert(id, {std::move(signature), token});
    return token;
}

WatchTimerSnapshot TimerStore::makeSnapshot(const SharedTimerReading &reading, const SharedTimerSource &source) const
{
    SourceFacts facts(source, m_connections);
    return makeSnapshot(reading, reading.id(), source, facts);
}

WatchTimerSnapshot TimerStore::makeSnapshot(
    const SharedTimerReading &reading, const QString &id, const SharedTimerSource &source, SourceFacts &facts) const
{
    WatchTimerSnapshot snapshot;
    snapshot.id = id;
    snapshot.sourceID = source.id;
    snapshot.preference = preference(id);
    if (snapshot.preference.name.isEmpty()) {
        const auto name = m_saved.names.constFind(id);
        snapshot.name = name != m_saved.names.cend() ? *name : reading.title;
    } else {
        snapshot.name = snapshot.preference.name;
    }
    snapshot.source = facts.displayName;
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
    snapshot.sourceConnected = reading.available && facts.connected;
    snapshot.minimumSeconds = reading.minimumSeconds;
    snapshot.waitingForStart = reading.waitingForStart;
    snapshot.targetID = reading.targetID;
    if (!reading.capabilities.empty()) {
        snapshot.controlToken = controlToken(reading, id, facts.fingerprintOf(source));
        snapshot.controls = sortedCapabilityTexts(reading);
    }
    snapshot.noUpcomingCue = reading.noUpcomingCue;
    return snapshot;
}

const TimerStore::ReadingIndex &TimerStore::readingIndex() const
{
    const QList<SharedTimerReading> &readings = m_saved.readings;
    if (m_readingIndex && m_readingIndex->readings.constData() == readings.constData()
        && m_readingIndex->readings.size() == readings.size())
        return *m_readingIndex;
    ReadingIndex index;
    index.readings = readings;
    index.ids.reserve(readings.size());
    index.sortKeys.reserve(readings.size());
    index.positions.reserve(readings.size());
    for (qsizetype i = 0; i < readings.size(); ++i) {
        QString id = readings.at(i).id();
        index.sortKeys.append(id.normalized(QString::NormalizationForm_C).toStdU32String());
        index.positions.emplace(id, i); // keeps the first reading of a repeated id
        index.ids.append(std::move(id));
    }
    m_readingIndex = std::move(index);
    return *m_readingIndex;
}

QList<WatchTimerSnapshot> TimerStore::snapshots() const
{
    const ReadingIndex &index = readingIndex();
    QHash<QUuid, std::pair<const SharedTimerSource *, SourceFacts>> sources;
    for (const SharedTimerSource &source : m_saved.sources) {
        if (!sources.contains(source.id)) // findSource's answer: the first source of an id
            sources.emplace(source.id, &source, SourceFacts(source, m_connections));
    }

    std::vector<WatchTimerSnapshot> made;
    std::vector<qsizetype> positions; // of each made snapshot's reading
    made.reserve(index.readings.size());
    positions.reserve(index.readings.size());
    for (qsizetype i = 0; i < index.readings.size(); ++i) {
        const QString &id = index.ids.at(i);
        if (m_saved.removedCountdowns.contains(id))
            continue;
        const SharedTimerReading &reading = index.readings.at(i);
        const auto source = sources.find(reading.sourceID);
        if (source == sources.end())
            continue;
        made.push_back(makeSnapshot(reading, id, *source->first, source->second));
        positions.push_back(i);
    }

    std::vector<qsizetype> order(made.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const qint64 orderA = made[a].preference.order;
        const qint64 orderB = made[b].preference.order;
        if (orderA != orderB)
            return orderA < orderB;
        return index.sortKeys.at(positions[a]) < index.sortKeys.at(positions[b]);
    });
    if (std::ssize(order) > snapshotLimit)
        order.resize(snapshotLimit);

    QList<WatchTimerSnapshot> result;
    result.reserve(std::ssize(order));
    for (const qsizetype position : order)
        result.append(std::move(made[position]));
    return result;
}

std::optional<WatchTimerSnapshot> TimerStore::snapshot(const QString &id) const
{
    if (m_saved.removedCountdowns.contains(id))
        return std::nullopt;
    const ReadingIndex &index = readingIndex();
    const auto position = index.positions.constFind(id);
    if (position == index.positions.cend())
        return std::nullopt;
    const SharedTimerReading &reading = index.readings.at(*position);
    const SharedTimerSource *source = findSource(reading.sourceID);
    if (!source)
        return std::nullopt;
    SourceFacts facts(*source, m_connections);
    return makeSnapshot(reading, index.ids.at(*position), *source, facts);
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
