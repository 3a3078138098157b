// The write side of the store: the user's changes to sources and countdowns, and sign-in changes.

#include "model/TimerStore.h"

#include "model/SourceAddressRules.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"
#include "resi/records/ResiStudioError.h"
#include "resi/records/ResiStudioTextRules.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// The colon ends the id, so a prefix search over countdown ids finds those of exactly one source:
// every id that starts with the source's UUID text and ":" counts as its own.
QString sourcePrefix(const QUuid &sourceID)
{
    return uuidText(sourceID) + u':';
}

// Countdown ids of one source, in a list or a set.
template <typename Container> bool removeWithPrefix(Container &container, const QString &prefix)
{
    // removeIf gives the number of entries dropped, so the result says whether anything matched;
    // restoreRemovedTimers relies on it to skip a needless write.
    return container.removeIf([&prefix](const QString &id) { return id.startsWith(prefix); }) > 0;
}

// Entries keyed by countdown id, in a map or a hash.
template <typename Map> void removeKeysWithPrefix(Map &map, const QString &prefix)
{
    // For QMap and QHash the predicate may take an iterator, which gives the key without copying
    // the entry.
    map.removeIf([&prefix](typename Map::iterator entry) { return entry.key().startsWith(prefix); });
}

} // namespace

// Turns the form into a source or throws, without touching the store. The checks run in order and
// the first that fails decides the error: port, endpoint, Resi selection, Planning Center
// selection, room.
SharedTimerSource TimerStore::formSource(const SourceForm &form)
{
    // No port at all is accepted; a given one must be a usable TCP port, so 0 and 65536 are both
    // refused.
    if (form.webSocketPort && (*form.webSocketPort < 1 || *form.webSocketPort > 65535))
        throw SharedTimerError(SharedTimerError::address);
    const URL endpoint = validateSourceEndpoint(form.endpoint, form.provider);
    // Trimming comes before the cut, so leading blanks do not use up the limit, and cutting by
    // graphemes never splits a combined character. An overlong name is shortened, while an
    // overlong room below is refused, since a shortened room would be a different one.
    const QString name = graphemePrefix(trimmedWhitespaceAndNewlines(form.name), sourceNameLengthLimit);
    const QString room = trimmedWhitespaceAndNewlines(form.roomID);

    if (form.provider == SharedTimerProvider::resi
        && !(form.resiStudio && isCanonicalUUIDString(form.resiStudio->customerID)
            && isCanonicalUUIDString(form.resiStudio->venueID)))
        throw SharedTimerError(SharedTimerError::unsupported);
    if (form.provider == SharedTimerProvider::planningCenter
        && !(form.planningCenter && isValidSelection(*form.planningCenter)))
        throw SharedTimerError(SharedTimerError::response);
    if (graphemeCount(room) > roomLengthLimit || (form.provider == SharedTimerProvider::stagetimer && room.isEmpty()))
        throw SharedTimerError(SharedTimerError::authentication);

    SharedTimerSource source;
    // Adding makes a fresh id on every call, so callers build the source once and use that same
    // object for the key, the library and the returned id.
    source.id = form.id.value_or(QUuid::createUuid());
    source.endpoint = endpoint;
    source.name = name;
    source.provider = form.provider;
    source.roomID = room;
    source.includeVideo = form.includeVideo;
    source.webSocketPort = form.webSocketPort;
    source.planningCenter = form.planningCenter;
    source.resiStudio = form.resiStudio;
    return source;
}

QCoro::Task<QUuid> TimerStore::saveSource(SourceForm form)
{
    const SharedTimerSource source = formSource(form);
    const bool adding = !form.id;
    // This first pass refuses a bad or duplicate source before the secret store is touched. For
    // providers without a key nothing suspends between here and applySourceEdit, so the edit still
    // fits the library then.
    SourceEdit edit = sourceEdit(source, adding);
    if (edit.existing)
        co_return *edit.existing;

    if (source.provider == SharedTimerProvider::stagetimer) {
        // The store may be destroyed while a co_await below is suspended; the pointer then becomes
        // null, which is the only way to tell after resuming. The secret store is taken by
        // reference beforehand, so that using it needs no member access.
        const QPointer<TimerStore> self(this);
        // The secret store outlives the store (the application model owns both).
        TimerSecretStoring &secrets = m_secrets;
        // The key is settled before the library changes: if saving it throws, or no stored key is
        // found for an empty field, the source list stays as it was.
        if (!form.apiKey.isEmpty()) {
            co_await secrets.save(form.apiKey, source);
        } else {
            // The stored key is handed out only while endpoint and room are the ones it was
            // saved for, so a moved source needs its key typed again.
            const std::optional<QString> stored = co_await secrets.load(source);
            if (!stored || stored->isEmpty())
                throw SharedTimerError(SharedTimerError::authentication);
        }
        if (!self)
            throw Cancelled();
        // The library may have changed while the keychain answered: edit it as it is now.
        edit = self->sourceEdit(source, adding);
        // Another save may have added a source with the same fingerprint during the wait, so the
        // duplicate test counts again here.
        if (edit.existing)
            co_return *edit.existing;
    }
    applySourceEdit(source, std::move(edit));
    co_return source.id;
}

QUuid TimerStore::saveSourceWithoutKey(const SourceForm &form)
{
    const SharedTimerSource source = formSource(form);
    if (source.provider == SharedTimerProvider::stagetimer)
        throw SharedTimerError(SharedTimerError::response);
    SourceEdit edit = sourceEdit(source, !form.id);
    if (edit.existing)
        return *edit.existing;
    applySourceEdit(source, std::move(edit));
    return source.id;
}

// Works on a copy and changes no member, so a throw at any point leaves the library as it was.
// Both save paths pass its result to applySourceEdit.
TimerStore::SourceEdit TimerStore::sourceEdit(const SharedTimerSource &source, bool adding) const
{
    qsizetype position = -1;
    if (adding) {
        // The limit is tested before the duplicate search: with a full library, adding throws even
        // when the same source is already saved.
        if (m_saved.sources.size() >= sourceLimit)
            throw SharedTimerError(SharedTimerError::response);
    } else {
        for (qsizetype i = 0; i < m_saved.sources.size(); ++i) {
            if (m_saved.sources.at(i).id == source.id) {
                position = i;
                break;
            }
        }
        // The provider of a saved source never changes: its readings and key would not fit.
        if (position < 0 || m_saved.sources.at(position).provider != source.provider)
            throw SharedTimerError(SharedTimerError::response);
    }

    const QString fingerprint = source.fingerprint();
    for (const SharedTimerSource &other : std::as_const(m_saved.sources)) {
        // The source's own id is skipped, or an edit that keeps the address would be reported as a
        // duplicate of itself.
        if (other.id != source.id && other.fingerprint() == fingerprint)
            return {other.id, {}, {}, {}};
    }

    SourceEdit edit;
    edit.edited = m_saved;
    if (position < 0) {
        edit.edited.sources.append(source);
    } else {
        edit.old = m_saved.sources.at(position);
        edit.edited.sources[position] = source;
        // Readings and removed marks belong to what the source delivered under its old address and
        // video setting. An edit that changes neither keeps them; custom names, preferences and
        // favourites stay in both cases.
        if (edit.old->fingerprint() != fingerprint || edit.old->includeVideo != source.includeVideo) {
            edit.edited.readings.removeIf(
                [&](const SharedTimerReading &reading) { return reading.sourceID == source.id; });
            removeWithPrefix(edit.edited.removedCountdowns, sourcePrefix(source.id));
        }
    }
    // Encoded from the edited copy, so the bytes written later match the library that replaces
    // m_saved.
    edit.data = checkedLibraryData(edit.edited);
    return edit;
}

// Carries out a checked edit: the old connection stops first, then the library is replaced and
// written, and only then does the new connection start. The scope holds back changed() until all
// of it is done.
void TimerStore::applySourceEdit(const SharedTimerSource &source, SourceEdit edit)
{
    ChangeScope scope(*this);
    markChanged();
    if (!edit.old) {
        m_connections.insert(source.id, SourceConnection::stale);
    } else {
        if (!(edit.old->endpoint == source.endpoint))
            m_computerNames.remove(source.id);
        // Makes the old connection's callbacks stale before the library is swapped, so that a late
        // reading from the old address cannot enter the new one.
        disconnect(source.id);
    }
    m_saved = std::move(edit.edited);
    writeLibrary(edit.data);
    connect(source, true);
}

// Only Stagetimer sources wait on the secret store; the others, and an unknown id, go straight to
// removeSourceNow.
QCoro::Task<bool> TimerStore::removeSource(QUuid sourceID)
{
    const SharedTimerSource *source = findSource(sourceID);
    if (source && source->provider == SharedTimerProvider::stagetimer) {
        const QPointer<TimerStore> self(this);
        TimerSecretStoring &secrets = m_secrets;
        try {
            // Checked before the key goes, so that a library that could not be written never
            // leaves the source without its key.
            static_cast<void>(checkedLibraryData(withoutSource(sourceID)));
            co_await secrets.remove(sourceID);
        } catch (const Cancelled &) {
            // Passed on unchanged, since the catch-all below would otherwise report a cancellation
            // as a failed removal.
            throw;
        } catch (...) {
            if (!self)
                throw Cancelled();
            self->keepSourceAfterFailedRemoval(sourceID);
            co_return false;
        }
        if (!self)
            throw Cancelled();
    }
    // Starts again from the library as it is now, so edits made during the wait survive. The
    // pointer found at the top is not used after the wait, because the source list may have
    // changed.
    co_return removeSourceNow(sourceID);
}

SavedTimers TimerStore::withoutSource(const QUuid &sourceID) const
{
    const QString prefix = sourcePrefix(sourceID);
    SavedTimers edited = m_saved;
    edited.sources.removeIf([&](const SharedTimerSource &s) { return s.id == sourceID; });
    edited.readings.removeIf([&](const SharedTimerReading &reading) { return reading.sourceID == sourceID; });
    removeKeysWithPrefix(edited.names, prefix);
    removeKeysWithPrefix(edited.preferences, prefix);
    removeWithPrefix(edited.removedCountdowns, prefix);
    removeWithPrefix(edited.favorites, prefix);
    removeWithPrefix(edited.widgetPins, prefix);
    // A selection left behind would point to a countdown whose source is gone.
    if (edited.selected && edited.selected->startsWith(prefix))
        edited.selected.reset();
    return edited;
}

void TimerStore::keepSourceAfterFailedRemoval(const QUuid &sourceID)
{
    // Keep the source (and its running connection) so that neither its key is left orphaned nor a
    // library written that the next start could not load.
    ChangeScope scope(*this);
    m_errors.insert(sourceID, SharedTimerError::description(SharedTimerError::storage));
    markChanged();
}

bool TimerStore::removeSourceNow(const QUuid &sourceID)
{
    ChangeScope scope(*this);
    const QString prefix = sourcePrefix(sourceID);
    SavedTimers edited = withoutSource(sourceID);
    std::optional<QByteArray> data;
    try {
        // Done before anything is stopped or dropped, so a refusal leaves the source and its
        // connection running, with just an error shown.
        data = checkedLibraryData(edited);
    } catch (...) {
        m_errors.insert(sourceID, SharedTimerError::description(SharedTimerError::storage));
        markChanged();
        return false;
    }

    disconnect(sourceID);
    markChanged();
    m_saved = std::move(edited);
    removeKeysWithPrefix(m_controlTokens, prefix);
    // Dropping tokens must move the generation, because a snapshot list takes its remembered
    // tokens as current while the count stands still.
    ++m_controlTokenGeneration;

    m_connections.remove(sourceID);
    m_errors.remove(sourceID);
    m_browserURLs.remove(sourceID);
    m_computerNames.remove(sourceID);
    writeLibrary(data);
    return true;
}

void TimerStore::reconnectSource(const QUuid &sourceID)
{
    if (!m_active)
        return;
    // Passes a copy, so that the argument does not depend on the saved list while connect runs.
    if (const SharedTimerSource *source = findSource(sourceID))
        connect(SharedTimerSource(*source), true);
}

void TimerStore::applyPlanningCenterSignIn(bool signedIn)
{
    applySignIn(
        SharedTimerProvider::planningCenter, signedIn, SharedTimerError::description(SharedTimerError::authentication));
}

void TimerStore::applyResiSignIn(bool signedIn)
{
    applySignIn(SharedTimerProvider::resi, signedIn, ResiStudioError::description(ResiStudioError::signIn));
}

void TimerStore::awaitSignIn(SharedTimerProvider provider)
{
    if (m_awaitingSignIn.contains(provider))
        return;
    // The mark is set before connecting, so that connect already finds the provider waiting. A
    // second call returns above and restarts nothing.
    m_awaitingSignIn.insert(provider);
    connectProvider(provider);
}

void TimerStore::endAwaitingSignIn(SharedTimerProvider provider)
{
    // Acts only if the provider was still held; after applySignIn has cleared the mark, this does
    // nothing.
    if (m_awaitingSignIn.remove(provider))
        connectProvider(provider);
}

void TimerStore::connectProvider(SharedTimerProvider provider)
{
    if (!m_active)
        return;
    ChangeScope scope(*this);
    // Iterating over a shared copy keeps the loop valid if the saved sources change meanwhile.
    const QList<SharedTimerSource> sources = m_saved.sources;
    for (const SharedTimerSource &source : sources) {
        if (source.provider == provider)
            connect(source, true);
    }
}

void TimerStore::applySignIn(SharedTimerProvider provider, bool signedIn, const QString &errorText)
{
    // The account's sign-in is known now: what it says decides.
    m_awaitingSignIn.remove(provider);
    ChangeScope scope(*this);
    const QList<SharedTimerSource> sources = m_saved.sources;
    for (const SharedTimerSource &source : sources) {
        if (source.provider != provider)
            continue;
        // Each source is first brought to stale with the error text, whichever way the sign-in
        // went. Connecting comes last, so its own state is not overwritten.
        disconnect(source.id);
        m_connections.insert(source.id, SourceConnection::stale);
        m_errors.insert(source.id, errorText);
        markChanged();
        if (m_active && signedIn)
            connect(source, true);
    }
    saveLibrary(SettingsSave::coalesced);
}

bool TimerStore::renameTimer(const QString &timerID, const QString &name)
{
    const QString trimmed = graphemePrefix(trimmedWhitespaceAndNewlines(name), timerNameLengthLimit);
    if (!hasReading(timerID))
        return false;
    if (!trimmed.isEmpty()) {
        // The limit holds back only additional names: with the map full, a countdown that already
        // has a custom name can still be renamed, and an empty name still removes one.
        if (!m_saved.names.contains(timerID) && m_saved.names.size() >= customNameLimit)
            return false;
        m_saved.names.insert(timerID, trimmed);
    } else {
        m_saved.names.remove(timerID);
    }
    ChangeScope scope(*this);
    markChanged();
    saveLibrary();
    return true;
}

// Hides the countdown by its id; the reading, custom name and preferences stay, so
// restoreRemovedTimers brings it back with them. At the limit it refuses every id, even one
// already removed.
bool TimerStore::removeTimer(const QString &timerID)
{
    if (m_saved.removedCountdowns.size() >= removedCountdownLimit || !hasReading(timerID))
        return false;
    ChangeScope scope(*this);
    m_saved.removedCountdowns.insert(timerID);
    if (m_saved.selected == timerID)
        m_saved.selected.reset();
    markChanged();
    saveLibrary();
    return true;
}

void TimerStore::restoreRemovedTimers(const QUuid &sourceID)
{
    // With nothing to restore there is neither a write nor a changed().
    if (!removeWithPrefix(m_saved.removedCountdowns, sourcePrefix(sourceID)))
        return;
    ChangeScope scope(*this);
    markChanged();
    saveLibrary();
}

// Scans all readings and computes each id until one matches, so the cost grows with the library;
// it serves single user edits.
bool TimerStore::hasReading(const QString &id) const
{
    return std::any_of(m_saved.readings.cbegin(), m_saved.readings.cend(),
        [&](const SharedTimerReading &reading) { return reading.id() == id; });
}

} // namespace veltrane
