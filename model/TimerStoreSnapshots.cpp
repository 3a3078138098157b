// The read side of the store: snapshots of the saved readings, source titles and control tokens.

#include "model/TimerStore.h"

#include "platform/RawEnum.h"
#include "platform/UUIDText.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <numeric>
#include <set>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Each case's text made once, so that snapshots share it instead of building their own.
template <typename E> const QString &sharedRawValue(E value)
{
    static constexpr auto cases = allCases<E>();
    static const auto texts = [] {
        std::array<QString, cases.size()> made;
        for (std::size_t i = 0; i < cases.size(); ++i)
            made[i] = rawValue(cases[i]);
        return made;
    }();
    static const QString none;
    const auto found = std::find(cases.begin(), cases.end(), value);
    return found == cases.end() ? none : texts[std::size_t(found - cases.begin())];
}

// Bit i stands for the i-th action in declaration order.
std::size_t actionBit(SharedTimerAction action)
{
    static constexpr auto cases = allCases<SharedTimerAction>();
    return std::size_t(1) << std::size_t(std::find(cases.begin(), cases.end(), action) - cases.begin());
}

// The controls list of every set of actions, in the order of their texts, made once and indexed
// by the set's bits.
const QStringList &controlTexts(const std::set<SharedTimerAction> &capabilities)
{
    static constexpr auto cases = allCases<SharedTimerAction>();
    static const auto lists = [] {
        std::vector<SharedTimerAction> byText(cases.begin(), cases.end());
        std::sort(byText.begin(), byText.end(),
            [](SharedTimerAction a, SharedTimerAction b) { return rawValue(a) < rawValue(b); });
        std::array<QStringList, std::size_t(1) << cases.size()> made;
        for (std::size_t bits = 0; bits < made.size(); ++bits) {
            for (const SharedTimerAction action : byText) {
                if (bits & actionBit(action))
                    made[bits].append(sharedRawValue(action));
            }
        }
        return made;
    }();
    std::size_t bits = 0;
    for (const SharedTimerAction action : capabilities)
        bits |= actionBit(action);
    return lists[bits];
}

// What a countdown without a saved preference shows; shared, so that no snapshot builds its own.
const WatchTimerPreference &defaultPreference()
{
    static const WatchTimerPreference none;
    return none;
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
    const auto saved = m_saved.preferences.constFind(id);
    return saved != m_saved.preferences.cend() ? *saved : defaultPreference();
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
    // A list built before holds the token this one replaces.
    m_snapshotList.reset();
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
    WatchTimerPreference preference = this->preference(id);
    QString name = preference.name;
    if (name.isEmpty()) {
        const auto saved = m_saved.names.constFind(id);
        name = saved != m_saved.names.cend() ? *saved : reading.title;
    }
    const bool estimate = isEstimated(reading, source);
    const bool hasControls = !reading.capabilities.empty();
    // Built in one go, every field in place: a default snapshot would first build a preference of
    // its own.
    return WatchTimerSnapshot {
        .id = id,
        .sourceID = source.id,
        .name = std::move(name),
        .source = facts.displayName,
        .provider = sharedRawValue(
            source.provider == SharedTimerProvider::sharedTimers && reading.broadcastResiPreview.value_or(false)
                ? SharedTimerProvider::resi
                : source.provider),
        .metric = sharedRawValue(reading.metric),
        .state = sharedRawValue(reading.state),
        .seconds = reading.seconds,
        .rate = reading.rate,
        .referenceAt = reading.sampledAt,
        .lastSourceSync = reading.sampledAt,
        .expectedEnd = reading.metric == SharedTimerMetric::remaining && estimate && reading.seconds
            ? std::optional(reading.sampledAt + Duration(*reading.seconds / std::max(reading.rate, 0.001)))
            : std::nullopt,
        .estimate = estimate,
        .freshness = freshnessWindow(source, reading),
        .sourceConnected = reading.available && facts.connected,
        .preference = std::move(preference),
        .minimumSeconds = reading.minimumSeconds,
        .waitingForStart = reading.waitingForStart,
        .targetID = reading.targetID,
        .controlToken
        = hasControls ? std::optional(controlToken(reading, id, facts.fingerprintOf(source))) : std::nullopt,
        .controls = hasControls ? std::optional(controlTexts(reading.capabilities)) : std::nullopt,
        .noUpcomingCue = reading.noUpcomingCue,
    };
}

const TimerStore::ReadingIndex &TimerStore::readingIndex() const
{
    const QList<SharedTimerReading> &readings = m_saved.readings;
    if (m_readingIndex && m_readingIndex->readings.constData() == readings.constData()
        && m_readingIndex->readings.size() == readings.size())
        return *m_readingIndex;
    ReadingIndex index;
    index.readings = readings;
    // A push changes values, seldom ids: the same ids in the same order keep their order and
    // positions, and only a change of ids pays for normalising and sorting them again.
    if (m_readingIndex && m_readingIndex->ids.size() == readings.size()) {
        qsizetype i = 0;
        while (i < readings.size() && readings.at(i).id() == m_readingIndex->ids.at(i))
            ++i;
        if (i == readings.size()) {
            index.ids = std::move(m_readingIndex->ids);
            index.idOrder = std::move(m_readingIndex->idOrder);
            index.positions = std::move(m_readingIndex->positions);
            m_readingIndex = std::move(index);
            return *m_readingIndex;
        }
    }
    index.ids.reserve(readings.size());
    index.positions.reserve(readings.size());
    // Code points of the NFC form: compareText's order, without normalising per comparison.
    std::vector<std::u32string> sortKeys;
    sortKeys.reserve(std::size_t(readings.size()));
    for (qsizetype i = 0; i < readings.size(); ++i) {
        QString id = readings.at(i).id();
        sortKeys.push_back(id.normalized(QString::NormalizationForm_C).toStdU32String());
        index.positions.emplace(id, i); // keeps the first reading of a repeated id
        index.ids.append(std::move(id));
    }
    index.idOrder.resize(readings.size());
    std::iota(index.idOrder.begin(), index.idOrder.end(), 0);
    std::stable_sort(index.idOrder.begin(), index.idOrder.end(),
        [&](qsizetype a, qsizetype b) { return sortKeys[std::size_t(a)] < sortKeys[std::size_t(b)]; });
    m_readingIndex = std::move(index);
    return *m_readingIndex;
}

QList<WatchTimerSnapshot> TimerStore::snapshots() const
{
    const ReadingIndex &index = readingIndex();
    // The removed countdowns are a set of few ids: compared by value.
    if (m_snapshotList && m_snapshotList->readings.isSharedWith(index.readings)
        && m_snapshotList->sources.isSharedWith(m_saved.sources) && m_snapshotList->names.isSharedWith(m_saved.names)
        && m_snapshotList->preferences.isSharedWith(m_saved.preferences)
        && m_snapshotList->connections.isSharedWith(m_connections)
        && m_snapshotList->removedCountdowns == m_saved.removedCountdowns)
        return m_snapshotList->snapshots;
    QHash<QUuid, std::pair<const SharedTimerSource *, SourceFacts>> sources;
    for (const SharedTimerSource &source : m_saved.sources) {
        if (!sources.contains(source.id)) // findSource's answer: the first source of an id
            sources.emplace(source.id, &source, SourceFacts(source, m_connections));
    }

    // Made in the order of the ids, so that the preferences' order is all that is left to sort by.
    QList<WatchTimerSnapshot> result;
    result.reserve(index.readings.size());
    for (const qsizetype i : index.idOrder) {
        const QString &id = index.ids.at(i);
        if (m_saved.removedCountdowns.contains(id))
            continue;
        const SharedTimerReading &reading = index.readings.at(i);
        const auto source = sources.find(reading.sourceID);
        if (source == sources.end())
            continue;
        result.append(makeSnapshot(reading, id, *source->first, source->second));
    }
    const auto byOrder = [](const WatchTimerSnapshot &a, const WatchTimerSnapshot &b) {
        return a.preference.order < b.preference.order;
    };
    if (!std::is_sorted(result.cbegin(), result.cend(), byOrder))
        std::stable_sort(result.begin(), result.end(), byOrder);
    if (result.size() > snapshotLimit)
        result.resize(snapshotLimit);
    m_snapshotList = SnapshotList {index.readings, m_saved.sources, m_saved.names, m_saved.preferences,
        m_saved.removedCountdowns, m_connections, result};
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
