/*
 * Keeps a list of countdowns in memory and in the settings store, and turns them into snapshots
 * for a given time. save, perform and remove each edit a copy of m_timers and give it to persist,
 * which encodes and writes it before replacing m_timers and emitting timersChanged; a refused
 * change therefore leaves the list as it was. Whether a countdown runs is not stored but worked
 * out from its deadline and the caller's `now`.
 */
#include "VeltraneMac/MacLocalTimers.h"

#include "platform/Json.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

MacLocalTimers::MacLocalTimers(SettingsStore &defaults, QObject *parent)
    : BuiltInTimerList(parent)
    , m_defaults(defaults)
{
    load();
}

void MacLocalTimers::load()
{
    const std::optional<QByteArray> stored = m_defaults.data(storageKey);
    if (!stored) {
        // A damaged entry in the settings file is not an absent list.
        m_unusableStoredList = m_defaults.unreadable(storageKey);
        return;
    }
    // Filled separately and moved into m_timers only after every element has decoded, so a failure
    // halfway leaves no partial list.
    QList<MacLocalTimer> loaded;
    try {
        const QJsonArray array = json::readArray(json::parse(*stored));
        loaded.reserve(array.size());
        for (const QJsonValue element : array)
            loaded.append(MacLocalTimer::fromJSON(element));
    } catch (const json::DecodingError &) {
        // One bad element, or a list written by a newer version, must not cost the user every
        // countdown at the next edit: the bytes are kept until that edit has backed them up.
        m_unusableStoredList = *stored;
        return;
    }
    m_timers = std::move(loaded);
}

QString MacLocalTimers::countdownID(const MacLocalTimer &timer)
{
    return uuidText(sourceID) + u':' + uuidText(timer.id);
}

std::optional<MacLocalTimer> MacLocalTimers::timer(const QString &countdownID) const
{
    for (const MacLocalTimer &timer : m_timers) {
        if (MacLocalTimers::countdownID(timer) == countdownID)
            return timer;
    }
    return std::nullopt;
}

WatchTimerSnapshot MacLocalTimers::snapshot(const MacLocalTimer &timer, Date now)
{
    double remaining = double(timer.duration);
    if (timer.deadline)
        remaining = std::max((*timer.deadline - now).count(), 0.0);
    else if (timer.pausedRemaining)
        remaining = *timer.pausedRemaining;
    const bool running = timer.deadline && remaining > 0;

    WatchTimerSnapshot snapshot;
    snapshot.id = countdownID(timer);
    snapshot.sourceID = sourceID;
    snapshot.name = timer.name;
    snapshot.source = u"Built-in Timers"_s;
    snapshot.provider = u"local"_s;
    snapshot.metric = u"remaining"_s;
    // A finished countdown still has its deadline but 0 left, so it is not running: without
    // pausedRemaining it reads as stopped, and it gets no expectedEnd.
    snapshot.state = running ? u"running"_s : timer.pausedRemaining ? u"paused"_s : u"stopped"_s;
    snapshot.seconds = remaining;
    snapshot.rate = 1;
    // The seconds were worked out for exactly this moment, so `now` serves as both times.
    snapshot.referenceAt = now;
    snapshot.lastSourceSync = now;
    if (running)
        snapshot.expectedEnd = timer.deadline;
    snapshot.estimate = running;
    snapshot.freshness = freshness;
    snapshot.sourceConnected = true;
    // The default preference: hidden, no name, order 0, one threshold at 60 s, haptics on.
    snapshot.preference = WatchTimerPreference();
    snapshot.minimumSeconds = 0;
    return snapshot;
}

QList<WatchTimerSnapshot> MacLocalTimers::snapshots(Date now) const
{
    QList<WatchTimerSnapshot> result;
    result.reserve(m_timers.size());
    for (const MacLocalTimer &timer : m_timers)
        result.append(snapshot(timer, now));
    return result;
}

std::optional<QString> MacLocalTimers::save(const std::optional<QUuid> &id, const QString &name, qint64 duration)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(name);
    if (trimmed.isEmpty() || graphemeCount(trimmed) > nameLengthLimit)
        return std::nullopt;
    // Both ends are allowed: 1 and 86400 pass, 0 and 86401 do not.
    if (duration < 1 || duration > durationMaximum)
        return std::nullopt;

    QList<MacLocalTimer> edited = m_timers;
    MacLocalTimer *target = nullptr;
    if (!id) {
        // Limits new entries only: with 31 stored one more fits, with 32 none does. A longer list
        // that was loaded can still be edited.
        if (edited.size() >= countLimit)
            return std::nullopt;
        edited.append(MacLocalTimer {QUuid::createUuid(), trimmed, duration, std::nullopt, std::nullopt});
        target = &edited.last();
    } else {
        const auto found
            = std::find_if(edited.begin(), edited.end(), [&id](const MacLocalTimer &timer) { return timer.id == *id; });
        if (found == edited.end())
            return std::nullopt;
        target = &*found;
        target->name = trimmed;
        // Renaming a running 300 s countdown keeps its deadline; changing it to 600 s clears both
        // fields, so the next start runs the full 600 s.
        if (target->duration != duration) {
            target->duration = duration;
            target->pausedRemaining.reset();
            target->deadline.reset();
        }
    }
    // `target` points into `edited`, so the id must be taken before the list is moved away below.
    const QString savedID = countdownID(*target);
    if (!persist(std::move(edited)))
        return std::nullopt;
    return savedID;
}

void MacLocalTimers::perform(SharedTimerAction action, const QString &countdownID, Date now)
{
    QList<MacLocalTimer> edited = m_timers;
    const auto found = std::find_if(edited.begin(), edited.end(),
        [&countdownID](const MacLocalTimer &timer) { return MacLocalTimers::countdownID(timer) == countdownID; });
    if (found == edited.end())
        return;
    MacLocalTimer &timer = *found;
    // A deadline equal to `now` counts as finished, matching snapshot, where 0 left is not
    // running.
    const bool running = timer.deadline && *timer.deadline > now;

    switch (action) {
    case SharedTimerAction::start:
        if (running)
            return;
        // A 300 s countdown paused with 120 s left gets a deadline 120 s from now. A finished one
        // has no pausedRemaining and starts over at full length. The value must be read before the
        // reset below.
        timer.deadline = now + Duration(timer.pausedRemaining.value_or(double(timer.duration)));
        timer.pausedRemaining.reset();
        break;
    case SharedTimerAction::pause:
        // Pausing a countdown that is not running changes no field, but still goes on to persist
        // and its signal.
        if (running) {
            timer.pausedRemaining = (*timer.deadline - now).count();
            timer.deadline.reset();
        }
        break;
    case SharedTimerAction::reset:
        timer.deadline.reset();
        timer.pausedRemaining.reset();
        break;
    case SharedTimerAction::stop:
    case SharedTimerAction::adjust:
        // Returns instead of breaking, so nothing is written and no signal goes out.
        return;
    }
    persist(std::move(edited));
}

bool MacLocalTimers::remove(const QString &countdownID)
{
    QList<MacLocalTimer> kept = m_timers;
    const qsizetype removed = kept.removeIf(
        [&countdownID](const MacLocalTimer &timer) { return MacLocalTimers::countdownID(timer) == countdownID; });
    // Without a match, neither a write nor a signal follows.
    if (removed == 0)
        return false;
    return persist(std::move(kept));
}

bool MacLocalTimers::persist(QList<MacLocalTimer> timers)
{
    QByteArray data;
    try {
        QJsonArray array;
        for (const MacLocalTimer &timer : std::as_const(timers))
            array.append(timer.toJSON());
        data = json::write(array);
    } catch (const json::EncodingError &) {
        return false;
    }
    // The backup must be written before storageKey is overwritten, or the only copy of the bytes
    // that did not load is lost. Clearing the member makes this happen once, so later changes
    // leave the backup alone.
    if (m_unusableStoredList) {
        m_defaults.setData(backupKey, *m_unusableStoredList);
        m_unusableStoredList.reset();
    }
    m_defaults.setData(storageKey, data);
    // Replaced before the signal, so a listener that reads timers() gets the new list.
    m_timers = std::move(timers);
    Q_EMIT timersChanged();
    return true;
}

} // namespace veltrane
