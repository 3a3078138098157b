/*
 * Keeps the saved timer library and, while active, runs at most one connection per source.
 * Construction only loads the library; setActive(true) connects the sources, then starts a network
 * monitor that reconnects them when the network changes and a watchdog that reports silent
 * connections as failed. connect() and disconnect() replace the source's token, and the callbacks
 * carry the token they were made with, so a late call no longer matches. Nested ChangeScopes
 * gather changes into one changed() signal. Saves go through encodedLibrary(), and a stored
 * library that could not be loaded is backed up before it is overwritten.
 */
#include "model/TimerStore.h"

#include "model/ComputerNameReporting.h"
#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "platform/RawEnum.h"
#include "platform/UUIDText.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// The library a stored value holds when it can be trusted: under the size limit, decodable and
// passing `isValid`.
std::optional<SavedTimers> loadableLibrary(const QByteArray &data, const TimerStore::LibraryValidity &isValid)
{
    // encodedLibrary() refuses the same size, so what it writes never fails this test. Checking
    // first also spares parsing an oversized value.
    if (data.size() >= TimerStore::libraryByteLimit)
        return std::nullopt;
    try {
        SavedTimers library = SavedTimers::fromJSON(json::parse(data));
        if (isValid(library))
            return library;
    } catch (const json::DecodingError &) {
    }
    return std::nullopt;
}

// The protected countdowns' ids as (source, timer) pairs: a reading is protected when its pair
// is there, so no reading's id text has to be built. Ids that no reading can have are left out.
QSet<std::pair<QUuid, QString>> readingKeys(const QSet<QString> &ids)
{
    constexpr qsizetype uuidLength = 36;
    QSet<std::pair<QUuid, QString>> keys;
    for (const QString &id : ids) {
        // An id is 36 characters of UUID, a colon and the timer's own id. The size test comes
        // first because at(36) needs at least 37 characters.
        if (id.size() <= uuidLength || id.at(uuidLength) != u':')
            continue;
        const QStringView uuid = QStringView(id).first(uuidLength);
        const std::optional<QUuid> sourceID = parseUUID(uuid);
        // A reading's id is upper case; parseUUID takes either case.
        if (sourceID && uuidText(*sourceID) == uuid)
            keys.insert({*sourceID, id.mid(uuidLength + 1)});
    }
    return keys;
}

// What a save writes for `library`: the readings of protected countdowns first and at most 1024
// readings. Nullopt when it cannot be encoded within the byte limit, and then nothing is written.
std::optional<QByteArray> encodedLibrary(
    const SavedTimers &library, const QByteArray *sourcesText, ReadingTextCache &readingTexts)
{
    QSet<QString> protectedIDs(library.favorites.cbegin(), library.favorites.cend());
    for (const QString &pin : std::as_const(library.widgetPins))
        protectedIDs.insert(pin);
    // A preference protects its countdown only while it is set to show; an entry that hides one
    // does not.
    for (auto it = library.preferences.cbegin(); it != library.preferences.cend(); ++it) {
        if (it->show)
            protectedIDs.insert(it.key());
    }
    if (library.selected)
        protectedIDs.insert(*library.selected);
    const QSet<std::pair<QUuid, QString>> protectedKeys = readingKeys(protectedIDs);

    // The countdowns the user cares about keep their last readings when the stored copy is cut.
    // The readings themselves are not copied.
    const QList<SharedTimerReading> &readings = library.readings;
    // Pointers into library.readings, valid because the library is not changed during this call.
    std::vector<const SharedTimerReading *> ordered;
    ordered.reserve(std::size_t(readings.size()));
    std::vector<const SharedTimerReading *> others;
    for (const SharedTimerReading &reading : readings) {
        const bool isProtected
            = !protectedKeys.isEmpty() && protectedKeys.contains({reading.sourceID, reading.timerID});
        (isProtected ? ordered : others).push_back(&reading);
    }
    // Both groups keep their original order. With 1500 readings of which 20 are protected, the cut
    // keeps those 20 and the first 1004 others. More than 1024 protected readings are cut as well.
    ordered.insert(ordered.end(), others.cbegin(), others.cend());
    if (ordered.size() > std::size_t(TimerStore::storedReadingLimit))
        ordered.resize(std::size_t(TimerStore::storedReadingLimit));

    QByteArray data;
    try {
        const ReadingTextCache::Lease lease(readingTexts);
        data = library.toJSONText(ordered, sourcesText, lease.get());
    } catch (const json::EncodingError &) {
        return std::nullopt;
    }
    if (data.size() >= TimerStore::libraryByteLimit)
        return std::nullopt;
    return data;
}

} // namespace

TimerStore::ChangeScope::~ChangeScope()
{
    // Only the outermost scope emits, so a method may call others that open scopes of their own.
    // The pending flag is cleared before the signal: a slot that opens a new scope would otherwise
    // find it still set and emit again.
    if (--m_store.m_changeDepth == 0 && m_store.m_changePending) {
        m_store.m_changePending = false;
        Q_EMIT m_store.changed();
    }
}

TimerStore::TimerStore(SettingsStore &defaults, TimerSecretStoring &secrets, TimerConnectionFactory factory,
    Clock &clock, NetworkPathMonitorFactory monitorFactory, IPv4InterfaceLister interfaces,
    const PlanningCenterAccountState &planningCenterAccount,
    PlanningCenterServiceTypeSourceFactory makePlanningCenterClient, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_secrets(secrets)
    , m_factory(std::move(factory))
    , m_clock(clock)
    , m_monitorFactory(std::move(monitorFactory))
    , m_interfaces(std::move(interfaces))
    , m_planningCenterAccount(planningCenterAccount)
    , m_makePlanningCenterClient(std::move(makePlanningCenterClient))
{
    // Loading connects nothing, so the sources start as stale and wait for setActive(true).
    loadLibrary();
    for (const SharedTimerSource &source : std::as_const(m_saved.sources))
        m_connections.insert(source.id, SourceConnection::stale);
}

TimerStore::~TimerStore()
{
    // Everything that could still call back is ended here, while the members are intact.
    if (m_networkMonitor)
        m_networkMonitor->cancel();
    if (m_watchdog)
        m_watchdog->cancel();
    for (const SharedTask<void> &retry : std::as_const(m_retries))
        retry.cancel();
    for (const auto &connection : std::as_const(m_clients))
        connection->stop();
}

void TimerStore::loadLibrary()
{
    const std::optional<QByteArray> stored = m_defaults.data(libraryKey);
    // With nothing loaded m_saved stays empty. m_unusableStoredLibrary then decides whether the
    // next save has something to back up first.
    if (!stored) {
        // A damaged entry in the settings file is not an absent library.
        m_unusableStoredLibrary = m_defaults.unreadable(libraryKey);
        return;
    }
    if (std::optional<SavedTimers> library = loadableLibrary(*stored, m_libraryValidity)) {
        m_saved = std::move(*library);
        return;
    }
    // Not loaded, but not thrown away either: one bad byte or a library written by a newer
    // version must not cost the user every saved source once the next save overwrites it.
    m_unusableStoredLibrary = *stored;
}

void TimerStore::setActive(bool active)
{
    if (m_active == active)
        return;
    ChangeScope scope(*this);

    if (m_networkMonitor) {
        m_networkMonitor->cancel();
        m_networkMonitor.reset();
    }
    // Forgetting the identity makes the first status after activation a mere baseline, so the
    // sources connected below are not connected a second time.
    m_networkIdentity.reset();
    // Must be set before the loop, since connect() does nothing while the store is inactive.
    m_active = active;
    if (m_watchdog) {
        m_watchdog->cancel();
        m_watchdog.reset();
    }

    // A copy of the list, so the loop stays valid if a call inside it leads to a change of
    // m_saved.
    const QList<SharedTimerSource> sources = m_saved.sources;
    for (const SharedTimerSource &source : sources) {
        disconnect(source.id);
        if (active) {
            m_connections.insert(source.id, SourceConnection::connecting);
            connect(source, true);
        } else {
            // disconnect() leaves m_connections alone, so the state from before the stop can still
            // be read here. Only live and connecting sources become suspended; another state, such
            // as stale, is kept.
            const auto state = m_connections.constFind(source.id);
            if (state != m_connections.cend()
                && (*state == SourceConnection::live || *state == SourceConnection::connecting))
                m_connections.insert(source.id, SourceConnection::suspended);
        }
        markChanged();
    }

    if (active) {
        m_networkMonitor = m_monitorFactory();
        m_networkMonitor->start([store = QPointer<TimerStore>(this)](NetworkPathStatus status) {
            if (store)
                store->receiveNetworkStatus(status);
        });
        startWatchdog();
    }
    saveLibrary(SettingsSave::coalesced);
}

// Replaces whatever connection the source had with a new one. With `resetAttempts` false the
// attempt count is left as it is, so a series of retries can go on counting.
void TimerStore::connect(const SharedTimerSource &source, bool resetAttempts)
{
    if (!m_active)
        return;
    ChangeScope scope(*this);

    // Comes first because it also replaces the token and cancels a pending retry; done later, it
    // would undo the setup below.
    disconnect(source.id);
    if (resetAttempts)
        m_attempts.insert(source.id, 0);
    // The callbacks capture this value. Once disconnect() stores another one, calls from this
    // connection no longer match m_tokens.
    const QUuid token = QUuid::createUuid();
    m_tokens.insert(source.id, token);

    m_connections.insert(source.id, SourceConnection::connecting);
    m_errors.remove(source.id);
    // Every new connection gets the full silence allowance from now.
    m_contacts.insert(source.id, m_clock.now());
    markChanged();
    // Its account has not read the saved sign-in yet: endAwaitingSignIn connects it.
    if (m_awaitingSignIn.contains(source.provider))
        return;

    // Callbacks first, then the entry in m_clients, then start(): a callback that comes during
    // start() finds the connection registered, and disconnect() can stop it.
    const std::shared_ptr<TimerConnection> connection = m_factory(source);
    setupCallbacks(*connection, connection, source, token);
    m_clients.insert(source.id, connection);
    connection->start();
}

// Wires the connection to the store. The callbacks hold the store through a QPointer and do
// nothing once it is gone; they pass on the source as it was when the connection was made, along
// with its token.
void TimerStore::setupCallbacks(TimerConnection &connection, const std::shared_ptr<TimerConnection> &owner,
    const SharedTimerSource &source, const QUuid &token)
{
    const QPointer<TimerStore> store(this);
    if (source.provider == SharedTimerProvider::proPresenter) {
        // The computer name is an optional extra interface, so a connection that does not
        // implement it is simply left without this callback.
        if (auto *reporting = dynamic_cast<ComputerNameReporting *>(&connection)) {
            reporting->onComputerName = [store, source, token](QString name) {
                if (store)
                    store->receiveComputerName(source, token, name);
            };
        }
    }
    connection.onPlanningCenterSelection = [store, source, token](PlanningCenterSelection selection) {
        if (store)
            store->receivePlanningCenterSelection(source, token, selection);
    };
    connection.onReadings = [store, source, token](QList<SharedTimerReading> readings) {
        if (store)
            store->receiveReadings(source, token, readings);
    };
    connection.onContact = [store, source, token] {
        if (store)
            store->receiveContact(source, token);
    };
    connection.onBrowserURL = [store, source, token](URL url) {
        if (store)
            store->receiveBrowserURL(source, token, url);
    };
    // The connection stores this callback itself, so a strong pointer here would be a cycle that
    // keeps it alive for good.
    connection.onFailure = [store, source, token, weakConnection = std::weak_ptr<TimerConnection>(owner)] {
        if (store)
            store->receiveFailure(source, token, weakConnection);
    };
}

// Ends the source's connection and pending retry, and is harmless when there is neither. State,
// error, attempt count and last contact are left to the caller.
void TimerStore::disconnect(const QUuid &sourceID)
{
    ChangeScope scope(*this);
    if (m_browserURLs.remove(sourceID) > 0)
        markChanged();
    if (m_busy.remove(sourceID))
        markChanged();
    // Replaced even when no connection exists, so work begun under the old token is outdated in
    // any case.
    m_tokens.insert(sourceID, QUuid::createUuid());
    if (const auto retry = m_retries.constFind(sourceID); retry != m_retries.cend()) {
        retry->cancel();
        m_retries.erase(retry);
    }
    if (const auto found = m_clients.constFind(sourceID); found != m_clients.cend()) {
        // Taken out of the map before stop(), so code reached from stop() no longer finds it. The
        // local pointer keeps the connection alive meanwhile.
        std::shared_ptr<TimerConnection> connection = *found;
        m_clients.erase(found);
        connection->stop();
        // The connection may be the one whose failure callback is running right now: it is
        // released on the next turn of the event loop, once that call has returned into it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [released = std::move(connection)] {}, Qt::QueuedConnection);
    }
}

void TimerStore::startWatchdog()
{
    // The clock is captured on its own because the store may go away during the sleep; the store
    // is looked at again only after waking.
    m_watchdog = SharedTask<void>::start(
        [store = QPointer<TimerStore>(this), clock = &m_clock](CancellationToken token) -> QCoro::Task<void> {
            while (!token.isCancelled()) {
                try {
                    co_await clock->sleep(watchdogInterval, token);
                } catch (const Cancelled &) {
                    co_return;
                }
                // Cancellation may arrive just as the sleep ends, so it is checked once more
                // before a pass runs.
                if (!store || token.isCancelled())
                    co_return;
                store->runWatchdogPass();
            }
        });
}

void TimerStore::runWatchdogPass()
{
    ChangeScope scope(*this);
    const Date now = m_clock.now();
    // Handling a failure may change the library, so the loop runs over a copy.
    const QList<SharedTimerSource> sources = m_saved.sources;
    for (const SharedTimerSource &source : sources) {
        // Sources without a running connection, such as those awaiting sign-in, have nothing that
        // could fall silent.
        if (!m_clients.contains(source.id))
            continue;
        // A missing contact time counts as endless silence, while a silence of exactly
        // silenceLimit is still tolerated.
        const Date contact = m_contacts.value(source.id, Date::distantPast());
        if (now - contact > silenceLimit)
            handleConnectionFailure(source, std::nullopt);
    }
}

// Condenses the path status and the IPv4 interfaces into one text, so any difference in name,
// address or mask counts as another network.
void TimerStore::receiveNetworkStatus(NetworkPathStatus status)
{
    QStringList entries;
    for (const DiscoveryIPv4Interface &interface : m_interfaces())
        entries.append(
            interface.name + u':' + QString::number(interface.address) + u':' + QString::number(interface.mask));
    // Sorted so that the same interfaces listed in another order do not look like a change.
    entries.sort();
    applyNetworkIdentity(rawValue(status) + entries.join(u','));
}

void TimerStore::applyNetworkIdentity(const QString &identity)
{
    if (!m_active)
        return;
    ChangeScope scope(*this);
    // The first identity is only recorded. A later, different one reconnects all sources with
    // fresh attempt counts, since their old connections belong to the previous network; a repeated
    // one changes nothing.
    if (m_networkIdentity && *m_networkIdentity != identity) {
        if (!m_computerNames.isEmpty()) {
            m_computerNames.clear();
            markChanged();
        }
        const QList<SharedTimerSource> sources = m_saved.sources;
        for (const SharedTimerSource &source : sources)
            connect(source, true);
    }
    m_networkIdentity = identity;
}

void TimerStore::saveLibrary(SettingsSave save)
{
    // An unusable stored library also takes the direct path, because only writeLibrary() makes the
    // backup before the key is overwritten.
    if (save == SettingsSave::atOnce || m_unusableStoredLibrary) {
        writeLibrary(encodeLibrary(m_saved), save);
        return;
    }
    // Readings arrive in batches far more often than the file is written: the text is built from
    // a snapshot of the library (its containers shared, not copied) when it is written.
    const QByteArray *cachedSources = sourcesText(m_saved.sources);
    // The function may run much later, so it captures copies and no pointer to the store. The
    // sources' text is copied too, as the cache behind the pointer may be replaced by then.
    m_defaults.setDataWhenWritten(libraryKey,
        [library = m_saved, sources = cachedSources ? std::optional(*cachedSources) : std::nullopt,
            readingTexts = m_readingTexts] {
            return encodedLibrary(library, sources ? &*sources : nullptr, *readingTexts);
        });
}

// Returns the cached JSON text while the list is still the same one. The pointer is good only
// until a call with another list replaces the cache. Null means the sources could not be encoded.
const QByteArray *TimerStore::sourcesText(const QList<SharedTimerSource> &sources) const
{
    // Comparing addresses is enough because the cache shares the list's buffer: an edit to the
    // store's list detaches it to a new address, and the old address cannot be reused while the
    // cache holds it.
    if (m_sourcesText && m_sourcesText->sources.constData() == sources.constData()
        && m_sourcesText->sources.size() == sources.size())
        return &m_sourcesText->text;
    try {
        m_sourcesText = SourcesText {sources, SavedTimers::sourcesJSONText(sources)};
    } catch (const json::EncodingError &) {
        m_sourcesText.reset();
        return nullptr;
    }
    return &m_sourcesText->text;
}

std::optional<QByteArray> TimerStore::encodeLibrary(const SavedTimers &library) const
{
    return encodedLibrary(library, sourcesText(library.sources), *m_readingTexts);
}

// Encodes the library and throws SharedTimerError(storage) when the result would not load again.
// Nullopt, for a library that cannot be encoded, is passed on without an error.
std::optional<QByteArray> TimerStore::checkedLibraryData(const SavedTimers &library) const
{
    std::optional<QByteArray> data = encodeLibrary(library);
    // Judged as the next start will read it: from the very bytes, not from the library in memory.
    if (data && !loadableLibrary(*data, m_libraryValidity))
        throw SharedTimerError(SharedTimerError::storage);
    return data;
}

void TimerStore::writeLibrary(const std::optional<QByteArray> &data, SettingsSave save)
{
    // Returning before the backup keeps the unusable library pending, so a later save that has
    // data can still preserve it.
    if (!data)
        return;
    // The backup is written before the key it came from is overwritten, and only once.
    if (m_unusableStoredLibrary) {
        m_defaults.setData(libraryBackupKey, *m_unusableStoredLibrary, save);
        m_unusableStoredLibrary.reset();
    }
    m_defaults.setData(libraryKey, *data, save);
}

void TimerStore::replaceSources(QList<SharedTimerSource> sources)
{
    // The edit is made on a copy, so a library that fails the check leaves m_saved, the stored
    // data and listeners untouched.
    SavedTimers edited = m_saved;
    edited.sources = std::move(sources);
    std::optional<QByteArray> data;
    try {
        data = checkedLibraryData(edited);
    } catch (const SharedTimerError &) {
        return;
    }
    ChangeScope scope(*this);
    m_saved = std::move(edited);
    markChanged();
    writeLibrary(data, SettingsSave::coalesced);
}

double TimerStore::freshnessWindow(const SharedTimerSource &source, const SharedTimerReading &reading)
{
    switch (source.provider) {
    case SharedTimerProvider::planningCenter:
        return 30;
    case SharedTimerProvider::stagetimer:
    case SharedTimerProvider::resi:
        return 45;
    case SharedTimerProvider::cueTimer:
        return 10;
    case SharedTimerProvider::sharedTimers:
        // These readings can bring their own window; 15 applies when they have none.
        return reading.broadcastFreshness.value_or(15);
    // Named one by one without a default, so the compiler can warn when a new provider is not
    // handled.
    case SharedTimerProvider::proPresenter:
    case SharedTimerProvider::ontime:
    case SharedTimerProvider::capacitimer:
    case SharedTimerProvider::companion:
        break;
    }
    return 15;
}

// The pointer leads into m_saved.sources and must not be kept across a change of that list. Null
// when no source has the id.
const SharedTimerSource *TimerStore::findSource(const QUuid &sourceID) const
{
    const auto found = std::find_if(m_saved.sources.cbegin(), m_saved.sources.cend(),
        [&](const SharedTimerSource &source) { return source.id == sourceID; });
    return found == m_saved.sources.cend() ? nullptr : &*found;
}

} // namespace veltrane
