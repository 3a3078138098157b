// The read side of the store: snapshots of the saved readings, source titles and control tokens.

#include "model/TimerStore.h"

#include "platform/RawEnum.h"
#include "platform/UUIDText.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <numeric>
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

// The controls list of every set of actions, in the order of their texts, made once and indexed
// by the set's bits.
const QStringList &controlTexts(const SharedTimerActions &capabilities)
{
    static constexpr auto cases = allCases<SharedTimerAction>();
    static const auto lists = [] {
        std::vector<SharedTimerAction> byText(cases.begin(), cases.end());
        std::sort(byText.begin(), byText.end(),
            [](SharedTimerAction a, SharedTimerAction b) { return rawValue(a) < rawValue(b); });
        std::array<QStringList, std::size_t(1) << cases.size()> made;
        for (std::size_t bits = 0; bits < made.size(); ++bits) {
            for (const SharedTimerAction action : byText) {
                if (SharedTimerActions {action}.bits() & bits)
                    made[bits].append(sharedRawValue(action));
            }
        }
        return made;
    }();
    return lists[capabilities.bits()];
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
    ++m_controlTokenGeneration;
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

QList<WatchTimerSnapshot> TimerStore::snapshots() const
{
    const ReadingIndex &index = readingIndex();
    // The removed countdowns are a set of few ids: compared by value.
    const std::optional<SnapshotList> &last = m_snapshotList;
    const bool sameNaming = last && last->from.names.isSharedWith(m_saved.names)
        && last->from.preferences.isSharedWith(m_saved.preferences);
    if (sameNaming && last->from.readings.isSharedWith(index.readings)
        && last->from.sources.isSharedWith(m_saved.sources) && last->from.connections.isSharedWith(m_connections)
        && last->from.removedCountdowns == m_saved.removedCountdowns
        && last->tokenGeneration == m_controlTokenGeneration)
        return last->snapshots;

    struct SourceEntry {
        const SharedTimerSource *source;
        SourceFacts facts;
        // Shown as in the last list: its snapshots of unchanged readings may be taken over.
        bool asBefore;
    };
    QHash<QUuid, SourceEntry> sources;
    for (const SharedTimerSource &source : m_saved.sources) {
        if (sources.contains(source.id)) // findSource's answer: the first source of an id
            continue;
        SourceFacts facts(source, m_connections);
        bool asBefore = false;
        if (sameNaming) {
            const auto before = std::find_if(last->from.sources.cbegin(), last->from.sources.cend(),
                [&](const SharedTimerSource &s) { return s.id == source.id; });
            asBefore = before != last->from.sources.cend() && *before == source
                && (last->from.connections.value(source.id, SourceConnection::stale) == SourceConnection::live)
                    == facts.connected;
        }
        sources.emplace(source.id, SourceEntry {&source, std::move(facts), asBefore});
    }
    // A snapshot of the last list is what a new one would be when its reading, its source, its
    // name and preference and its control token are all as they were.
    // The index matched its readings against the last index's already: most often those of the
    // last list.
    // What no batch replaced since is taken over without comparing it: the same list, or copies the
    // index knows of.
    std::optional<QList<qsizetype>> matched;
    const bool sameReadings = sameNaming && last->from.readings.isSharedWith(index.readings);
    const QList<bool> *untouched = nullptr;
    if (sameNaming && last->indexVersion + 1 == index.version) {
        matched = index.matched;
        if (!index.untouched.isEmpty())
            untouched = &index.untouched;
    } else if (sameNaming && !sameReadings) {
        matched = matchReadings(last->from.readings, index.readings);
    }
    const bool tokensAsBefore = sameNaming && last->tokensCurrent && last->tokenGeneration == m_controlTokenGeneration;
    const quint64 generation = m_controlTokenGeneration;
    const auto reusablePlace = [&](qsizetype position, const SharedTimerReading &reading) -> qsizetype {
        const qsizetype before = matched ? matched->at(position) : position;
        const qsizetype place = before >= 0 ? last->places.at(before) : -1;
        if (place < 0)
            return -1;
        if (!sameReadings && !(untouched && untouched->at(position))
            && !ReadingTextCache::encodesTheSame(last->from.readings.at(before), reading))
            return -1;
        const WatchTimerSnapshot &snapshot = last->snapshots.at(place);
        if (snapshot.controlToken && !tokensAsBefore) {
            const auto token = m_controlTokens.constFind(snapshot.id);
            if (token == m_controlTokens.cend() || token->second != *snapshot.controlToken)
                return -1;
        }
        return place;
    };

    // Made in the order of the ids, so that the preferences' order is all that is left to sort by.
    // Each entry is the place of a snapshot taken over from the last list, or of one made now.
    static const QList<WatchTimerSnapshot> none;
    const QList<WatchTimerSnapshot> &before = last ? last->snapshots : none;
    std::vector<WatchTimerSnapshot> made;
    struct Entry {
        qsizetype position;
        qsizetype place;
        bool isMade;
    };
    const auto snapshotOf = [&](const Entry &entry) -> const WatchTimerSnapshot & {
        return entry.isMade ? made[std::size_t(entry.place)] : before.at(entry.place);
    };
    std::vector<Entry> entries;
    entries.reserve(std::size_t(index.readings.size()));
    auto source = sources.end();
    for (const qsizetype i : index.idOrder) {
        const QString &id = index.ids.at(i);
        // Hashing the id is the cost of asking an empty set.
        if (!m_saved.removedCountdowns.isEmpty() && m_saved.removedCountdowns.contains(id))
            continue;
        const SharedTimerReading &reading = index.readings.at(i);
        // The ids are in order, so a source's readings mostly come one after another.
        if (source == sources.end() || source.key() != reading.sourceID)
            source = sources.find(reading.sourceID);
        if (source == sources.end())
            continue;
        const qsizetype place = source->asBefore ? reusablePlace(i, reading) : -1;
        if (place >= 0) {
            entries.push_back({i, place, false});
        } else {
            entries.push_back({i, qsizetype(made.size()), true});
            made.push_back(makeSnapshot(reading, id, *source->source, source->facts));
        }
    }
    const auto byOrder = [&](const Entry &a, const Entry &b) {
        return snapshotOf(a).preference.order < snapshotOf(b).preference.order;
    };
    if (!std::is_sorted(entries.cbegin(), entries.cend(), byOrder))
        std::stable_sort(entries.begin(), entries.end(), byOrder);
    if (qsizetype(entries.size()) > snapshotLimit)
        entries.resize(std::size_t(snapshotLimit));

    // Where every snapshot taken over keeps its place, and no one else holds the last list, that
    // list is changed in place: only the new snapshots are written.
    const qsizetype count = qsizetype(entries.size());
    const bool inPlace = last && last->snapshots.size() == count && last->snapshots.isDetached()
        && std::all_of(entries.cbegin(), entries.cend(),
            [&](const Entry &entry) { return entry.isMade || entry.place == qsizetype(&entry - entries.data()); });
    QList<WatchTimerSnapshot> result;
    if (inPlace) {
        result = std::move(m_snapshotList->snapshots);
        for (qsizetype k = 0; k < count; ++k) {
            if (entries[std::size_t(k)].isMade)
                result[k] = std::move(made[std::size_t(entries[std::size_t(k)].place)]);
        }
    } else {
        result.reserve(count);
        for (Entry &entry : entries)
            result.append(entry.isMade ? std::move(made[std::size_t(entry.place)]) : before.at(entry.place));
    }
    QList<qsizetype> places(index.readings.size(), -1);
    for (qsizetype k = 0; k < count; ++k)
        places[entries[std::size_t(k)].position] = k;
    m_snapshotList = SnapshotList {
        {index.readings, m_saved.sources, m_saved.names, m_saved.preferences, m_saved.removedCountdowns, m_connections},
        result, std::move(places), m_controlTokenGeneration, generation == m_controlTokenGeneration, index.version};
    return result;
}

bool TimerStore::hasSnapshots(const std::function<bool(const SharedTimerSource &)> &admits) const
{
    return std::any_of(m_saved.readings.cbegin(), m_saved.readings.cend(), [&](const SharedTimerReading &reading) {
        const SharedTimerSource *const source = findSource(reading.sourceID);
        return source && (!admits || admits(*source))
            && (m_saved.removedCountdowns.isEmpty() || !m_saved.removedCountdowns.contains(reading.id()));
    });
}

std::optional<WatchTimerSnapshot> TimerStore::snapshot(const QString &id) const
{
    if (m_saved.removedCountdowns.contains(id))
        return std::nullopt;
    // An id is its source's UUID text, ":" and the timer's id (a UUID holds no colon): the reading
    // is found by those two, without the ids of all the others. The last of an id, as in the list.
    const qsizetype colon = id.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QStringView sourceText = QStringView(id).left(colon);
    const std::optional<QUuid> sourceID = parseUUID(sourceText);
    if (!sourceID || uuidText(*sourceID) != sourceText)
        return std::nullopt;
    const QStringView timerID = QStringView(id).mid(colon + 1);
    const auto reading = std::find_if(m_saved.readings.crbegin(), m_saved.readings.crend(),
        [&](const SharedTimerReading &r) { return r.sourceID == *sourceID && r.timerID == timerID; });
    if (reading == m_saved.readings.crend())
        return std::nullopt;
    const SharedTimerSource *source = findSource(reading->sourceID);
    if (!source)
        return std::nullopt;
    SourceFacts facts(*source, m_connections);
    return makeSnapshot(*reading, id, *source, facts);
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
