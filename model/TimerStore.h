#pragma once

#include "model/IPv4Interfaces.h"
#include "model/PlanningCenterAccountState.h"
#include "model/PlanningCenterChoice.h"
#include "model/PlanningCenterServiceTypeSource.h"
#include "model/ReadingTextCache.h"
#include "model/SavedTimers.h"
#include "model/SharedTimerProvider.h"
#include "model/SharedTimerSource.h"
#include "model/SourceConnection.h"
#include "model/TimerConnection.h"
#include "model/TimerSecretStoring.h"
#include "model/WatchTimerSnapshot.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/SettingsStore.h"
#include "platform/SharedTask.h"
#include "platform/URL.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace veltrane {

// The one owner of the library of timer sources and of the connection that reads each source.
//
// While active it keeps one connection per saved source (but a source whose account has not read
// its saved sign-in yet waits for it, shown as connecting), obeys a connection's callbacks only
// while the per-source token they carry is still current (so a replaced or stopped connection
// changes nothing), fails sources silent for more than 20 s, restarts failed ones after 2, 4, 8,
// 16 and 30 s, reconnects everything when the local network changes, and writes the library to
// the settings after every change. Views read the published fields through the accessors and
// redraw on changed().
//
// Main thread only. Every task, callback and handler it hands out holds it weakly, so it may be
// destroyed at any time; destroying it stops its connections and cancels its tasks.
class TimerStore : public QObject {
    Q_OBJECT

public:
    using IPv4InterfaceLister = std::function<QList<DiscoveryIPv4Interface>()>;

    // What the source sheet hands to saveSource. No id adds a source.
    struct SourceForm {
        QString endpoint;
        QString name;
        std::optional<QUuid> id;
        SharedTimerProvider provider = SharedTimerProvider::proPresenter;
        QString roomID;
        // Stagetimer only; empty keeps the key already stored for the source.
        QString apiKey;
        bool includeVideo = false;
        std::optional<PlanningCenterSelection> planningCenter;
        std::optional<ResiStudioSelection> resiStudio;
        std::optional<int> webSocketPort;
    };

    static inline const QString libraryKey = QStringLiteral("veltrane.library.v1");
    // Where an unusable stored library is kept before the first save replaces it.
    static inline const QString libraryBackupKey = QStringLiteral("veltrane.library.v1.backup");
    static constexpr qsizetype libraryByteLimit = 8'000'000;
    static constexpr qsizetype storedReadingLimit = 1024;
    static constexpr qsizetype readingsPerSourceLimit = 256;
    static constexpr qsizetype snapshotLimit = 8192;
    // The library's own limits: an edit that passed them could save a library that the next
    // load refuses.
    static constexpr qsizetype sourceLimit = SavedTimers::sourceCountLimit;
    static constexpr qsizetype customNameLimit = SavedTimers::nameCountLimit;
    static constexpr qsizetype removedCountdownLimit = SavedTimers::removedCountdownCountLimit;
    static constexpr qsizetype timerNameLengthLimit = SavedTimers::textLengthLimit;
    static constexpr qsizetype sourceNameLengthLimit = SharedTimerSource::nameLengthLimit;
    static constexpr qsizetype roomLengthLimit = SharedTimerSource::roomIDLengthLimit;
    static constexpr qsizetype serviceTypeNameLengthLimit = PlanningCenterSelection::serviceTypeNameLengthLimit;
    static constexpr int attemptLimit = 5;
    static constexpr Duration silenceLimit {20};
    static constexpr Duration watchdogInterval {3};
    static constexpr Duration longestRestartDelay {30};

    // Loads the library (an unusable stored one is not loaded, but kept until the first save has
    // backed it up) and shows every saved source as stale. Touches no network. The references must
    // outlive the store.
    TimerStore(SettingsStore &defaults, TimerSecretStoring &secrets, TimerConnectionFactory factory, Clock &clock,
        NetworkPathMonitorFactory monitorFactory, IPv4InterfaceLister interfaces,
        const PlanningCenterAccountState &planningCenterAccount,
        PlanningCenterServiceTypeSourceFactory makePlanningCenterClient, QObject *parent = nullptr);
    ~TimerStore() override;

    // Published state.
    const SavedTimers &saved() const { return m_saved; }
    const QHash<QUuid, SourceConnection> &connections() const { return m_connections; }
    const QHash<QUuid, URL> &browserURLs() const { return m_browserURLs; }
    const QHash<QUuid, QString> &computerNames() const { return m_computerNames; }
    // Sources with a control command in progress; no operation sends one, so it stays empty.
    const QSet<QUuid> &busy() const { return m_busy; }
    const QHash<QUuid, QString> &errors() const { return m_errors; }
    bool isActive() const { return m_active; }

    // Lifecycle and supervision.
    void setActive(bool active);
    // A new connection in place of the source's current one; does nothing while inactive. (These
    // two hide QObject's connect/disconnect inside the class: call those qualified.)
    void connect(const SharedTimerSource &source, bool resetAttempts);
    // Stops the source's connection and makes its callbacks stale. The connection is released on
    // the next turn of the event loop, so it may be dropped from inside its own callback.
    void disconnect(const QUuid &sourceID);
    // Writes the library, the readings of favourite, pinned, shown and selected countdowns first
    // and at most 1024 of them; an unusable library found at creation is first copied to
    // libraryBackupKey. What the user changed is on disk when it returns; readings pass
    // SettingsSave::coalesced.
    void saveLibrary(SettingsSave save = SettingsSave::atOnce);
    // The test a library read back from storage must pass: SavedTimers::isValid at creation, and
    // again on the bytes about to be written after an edit of the sources. Tests narrow it, to
    // refuse a library that no edit can produce.
    using LibraryValidity = std::function<bool(const SavedTimers &)>;
    void setLibraryValidity(LibraryValidity isValid) { m_libraryValidity = std::move(isValid); }
    // Seconds a reading of this source counts as current.
    static double freshnessWindow(const SharedTimerSource &source, const SharedTimerReading &reading);

    // Editing. saveSource throws SharedTimerError (or the secret store's error) and then has
    // changed nothing; it returns the saved id, or the id of an existing source that connects
    // the same way. Both wait on the secret store for Stagetimer sources (and throw Cancelled if
    // the store is destroyed meanwhile); the library is edited as it is when the key is stored.
    QCoro::Task<QUuid> saveSource(SourceForm form);
    // The same at once, for a source that keeps no key (every provider but Stagetimer, which
    // throws SharedTimerError::response here).
    QUuid saveSourceWithoutKey(const SourceForm &form);
    QCoro::Task<bool> removeSource(QUuid sourceID);
    void reconnectSource(const QUuid &sourceID);
    void applyPlanningCenterSignIn(bool signedIn);
    void applyResiSignIn(bool signedIn);
    // Until endAwaitingSignIn or the provider's apply...SignIn, the provider's sources show as
    // connecting, without an error, and get no connection (so no silence limit either): their
    // account has not read its saved sign-in yet, and a read now would fail as signed out.
    void awaitSignIn(SharedTimerProvider provider);
    // The account has read its saved sign-in: the sources awaitSignIn held connect.
    void endAwaitingSignIn(SharedTimerProvider provider);
    // Fetches the organization's service types through a new Planning Center client and names
    // the matching sources. Fails silently; cancelling `token` (a newer refresh) ends it without
    // changes.
    QCoro::Task<void> refreshServiceTypeNames(bool onlyMissing, CancellationToken token = {});
    void applyServiceTypeNames(const QList<PlanningCenterChoice> &choices, const QString &organizationID);
    bool renameTimer(const QString &timerID, const QString &name);
    bool removeTimer(const QString &timerID);
    void restoreRemovedTimers(const QUuid &sourceID);

    // Queries: built afresh on every call, except that snapshots() hands out the list it last
    // built while nothing it is made of has changed, and after a change makes the new list from
    // it, taking over the snapshot of every reading whose inputs did not change (the same list a
    // build from nothing gives). The control tokens are remembered too.
    QList<WatchTimerSnapshot> snapshots() const;
    std::optional<WatchTimerSnapshot> snapshot(const QString &id) const;
    // What the snapshots are made of, besides the control tokens: copies of the store's own, which
    // stay shared with them until the store changes them.
    struct SnapshotInputs {
        QList<SharedTimerReading> readings;
        QList<SharedTimerSource> sources;
        QMap<QString, QString> names;
        QMap<QString, WatchTimerPreference> preferences;
        QSet<QString> removedCountdowns;
        QHash<QUuid, SourceConnection> connections;
    };
    SnapshotInputs snapshotInputs() const
    {
        return {m_saved.readings, m_saved.sources, m_saved.names, m_saved.preferences, m_saved.removedCountdowns,
            m_connections};
    }
    // Whether snapshots() holds one of a source that `admits` (of any source when empty), without
    // making them.
    bool hasSnapshots(const std::function<bool(const SharedTimerSource &)> &admits = {}) const;
    QList<SharedTimerSource> sources() const { return m_saved.sources; }
    QString sourceTitle(const SharedTimerSource &source) const;
    WatchTimerSnapshot makeSnapshot(const SharedTimerReading &reading, const SharedTimerSource &source) const;
    WatchTimerPreference preference(const QString &id) const;
    QString timerName(const SharedTimerReading &reading) const;
    QUuid controlToken(const SharedTimerReading &reading, const SharedTimerSource &source) const;

Q_SIGNALS:
    // After any change of saved, connections, browserURLs, computerNames, busy or errors; once
    // per operation, when it has finished.
    void changed();

private:
    // Collects the changes of one operation and announces them once at its end, so observers
    // never see (or re-enter) a half-done operation.
    class ChangeScope {
    public:
        explicit ChangeScope(TimerStore &store)
            : m_store(store)
        {
            ++m_store.m_changeDepth;
        }
        ~ChangeScope();
        ChangeScope(const ChangeScope &) = delete;
        ChangeScope &operator=(const ChangeScope &) = delete;

    private:
        TimerStore &m_store;
    };

    // Callbacks of a connection, each guarded by the token it was made with.
    bool tokenIsCurrent(const QUuid &sourceID, const QUuid &token) const;
    void receiveComputerName(const SharedTimerSource &source, const QUuid &token, const QString &name);
    void receivePlanningCenterSelection(
        const SharedTimerSource &source, const QUuid &token, const PlanningCenterSelection &selection);
    void receiveReadings(
        const SharedTimerSource &source, const QUuid &token, const QList<SharedTimerReading> &readings);
    void receiveContact(const SharedTimerSource &source, const QUuid &token);
    void receiveBrowserURL(const SharedTimerSource &source, const QUuid &token, const URL &url);
    void receiveFailure(
        const SharedTimerSource &source, const QUuid &token, const std::weak_ptr<TimerConnection> &connection);
    void handleConnectionFailure(const SharedTimerSource &source, std::optional<SharedTimerError> error);
    void scheduleRetry(const SharedTimerSource &source, Duration delay);
    void retryConnection(const QUuid &sourceID, const QUuid &token);
    void setupCallbacks(TimerConnection &connection, const std::shared_ptr<TimerConnection> &owner,
        const SharedTimerSource &source, const QUuid &token);

    void startWatchdog();
    void runWatchdogPass();
    void receiveNetworkStatus(NetworkPathStatus status);
    void applyNetworkIdentity(const QString &identity);

    void loadLibrary();
    // The bytes to write for a library whose sources were edited. They must load back as a valid
    // library, endpoints re-validated from their text, or the next start would drop every source:
    // throws SharedTimerError(storage) when they would not.
    std::optional<QByteArray> checkedLibraryData(const SavedTimers &library) const;
    // The library with `source` saved into it, checked; or, in `existing`, the source that
    // already connects the same way. Throws SharedTimerError, changing nothing.
    struct SourceEdit {
        std::optional<QUuid> existing;
        SavedTimers edited;
        std::optional<SharedTimerSource> old;
        std::optional<QByteArray> data;
    };
    SourceEdit sourceEdit(const SharedTimerSource &source, bool adding) const;
    static SharedTimerSource formSource(const SourceForm &form);
    void applySourceEdit(const SharedTimerSource &source, SourceEdit edit);
    SavedTimers withoutSource(const QUuid &sourceID) const;
    void keepSourceAfterFailedRemoval(const QUuid &sourceID);
    bool removeSourceNow(const QUuid &sourceID);
    // Writes encoded bytes, backing up an unusable stored library first; nullopt writes nothing.
    void writeLibrary(const std::optional<QByteArray> &data, SettingsSave save = SettingsSave::atOnce);
    // Replaces the sources alone with what a service reported and writes the library with the
    // readings; changes nothing when checkedLibraryData refuses.
    void replaceSources(QList<SharedTimerSource> sources);
    void applySignIn(SharedTimerProvider provider, bool signedIn, const QString &errorText);
    // A new connection for every source of the provider; nothing while inactive.
    void connectProvider(SharedTimerProvider provider);
    const SharedTimerSource *findSource(const QUuid &sourceID) const;
    bool hasReading(const QString &id) const;
    void markChanged() { m_changePending = true; }

    SettingsStore &m_defaults;
    TimerSecretStoring &m_secrets;
    TimerConnectionFactory m_factory;
    Clock &m_clock;
    NetworkPathMonitorFactory m_monitorFactory;
    IPv4InterfaceLister m_interfaces;
    const PlanningCenterAccountState &m_planningCenterAccount;
    PlanningCenterServiceTypeSourceFactory m_makePlanningCenterClient;

    SavedTimers m_saved;
    QHash<QUuid, SourceConnection> m_connections;
    QHash<QUuid, URL> m_browserURLs;
    QHash<QUuid, QString> m_computerNames;
    QSet<QUuid> m_busy;
    QHash<QUuid, QString> m_errors;
    QSet<SharedTimerProvider> m_awaitingSignIn;

    QHash<QUuid, std::shared_ptr<TimerConnection>> m_clients;
    QHash<QUuid, QUuid> m_tokens;
    QHash<QUuid, SharedTask<void>> m_retries;
    QHash<QUuid, int> m_attempts;
    QHash<QUuid, Date> m_contacts;
    std::optional<SharedTask<void>> m_watchdog;
    std::unique_ptr<NetworkPathMonitor> m_networkMonitor;
    std::optional<QString> m_networkIdentity;
    // What makes a countdown's control token: a change of any of these is a new token.
    struct ControlSignature {
        QString sourceFingerprint;
        QString targetID;
        QString title;
        SharedTimerState state = SharedTimerState::unknown;
        SharedTimerActions capabilities;
        bool waitingForStart = false;
        bool operator==(const ControlSignature &) const = default;
    };
    // Snapshot id -> (control signature, token). Memory only; a query may add to it.
    mutable QHash<QString, std::pair<ControlSignature, QUuid>> m_controlTokens;
    // Counts every token replaced or dropped: while it stands still, a token a list holds is current.
    mutable quint64 m_controlTokenGeneration = 0;
    // What snapshots() needs of each saved reading, built from one version of the readings list.
    // It holds that list, so its buffer cannot be freed and reused: the index is current exactly
    // while `readings` shares its buffer with m_saved.readings, and any edit of the readings
    // detaches from it. No write path has to remember to refresh it.
    struct ReadingIndex {
        QList<SharedTimerReading> readings;
        QStringList ids;
        // Positions in the order of the ids' NFC code points (the order compareText gives), equal
        // ids in list order: the queries' order before the preferences' order is applied.
        QList<qsizetype> idOrder;
        // Whether two neighbours in idOrder have equal keys: their order then follows the list's.
        bool hasTies = false;
        // Counts the indexes made; what matchReadings gave against the one before, none when
        // every reading stayed in its place.
        quint64 version = 0;
        std::optional<QList<qsizetype>> matched;
        // For each reading, whether it is an untouched copy of the one `matched` gives (of the
        // one at its own position when none): no batch replaced it. Empty when not known.
        QList<bool> untouched;
    };
    mutable std::optional<ReadingIndex> m_readingIndex;
    const ReadingIndex &readingIndex() const;
    // For each reading of `now`, the position in `before` of a reading of the same source and
    // timer, or -1.
    // `copied` gives the position in `before` of readings known to be copies, -1 for the rest.
    static QList<qsizetype> matchReadings(const QList<SharedTimerReading> &before, const QList<SharedTimerReading> &now,
        const QList<qsizetype> *copied = nullptr);
    // What the batches since the reading index was made left untouched: for each reading of
    // `after`, the position in the index's list of the reading it is a copy of, or -1 (replaced,
    // new, or carried as unavailable). Current while `after` shares its buffer with m_saved.readings and
    // the index is still the one of `indexVersion`: any other edit of the readings leaves it behind.
    struct ReadingCopies {
        QList<SharedTimerReading> after;
        QList<qsizetype> from;
        quint64 indexVersion = 0;
    };
    mutable std::optional<ReadingCopies> m_readingCopies;
    // A batch made m_saved.readings from `before`; `from` gives for each reading the position in
    // `before` of the one it copies, or -1.
    void noteReadingCopies(const QList<SharedTimerReading> &before, QList<qsizetype> from);
    // The sources' JSON text of the last save, current exactly while `sources` shares its buffer
    // with the list being saved (as with the reading index): readings are saved on every batch,
    // sources change seldom.
    struct SourcesText {
        QList<SharedTimerSource> sources;
        QByteArray text;
    };
    mutable std::optional<SourcesText> m_sourcesText;
    // Each reading's text of the last save, used by whichever thread builds the library's text.
    std::shared_ptr<ReadingTextCache> m_readingTexts = std::make_shared<ReadingTextCache>();
    // Null when the sources cannot be encoded; the save then meets the error itself.
    const QByteArray *sourcesText(const QList<SharedTimerSource> &sources) const;
    std::optional<QByteArray> encodeLibrary(const SavedTimers &library) const;
    // The last list snapshots() built and what it was built from, current exactly while each of
    // these shares its buffer with the store's own (as with the reading index): several views may
    // read the snapshots after a change, and only the first of them builds them.
    struct SnapshotList {
        SnapshotInputs from;
        QList<WatchTimerSnapshot> snapshots;
        // Reading position -> its snapshot's place in `snapshots`, or -1: the next list takes the
        // snapshots of readings that did not change from here.
        QList<qsizetype> places;
        // m_controlTokenGeneration when the list was made, and whether every token in it was still
        // current then (not so when two readings of one id took turns renewing it).
        quint64 tokenGeneration = 0;
        bool tokensCurrent = false;
        // The version of the reading index it was made from.
        quint64 indexVersion = 0;
    };
    mutable std::optional<SnapshotList> m_snapshotList;
    struct SourceFacts;
    WatchTimerSnapshot makeSnapshot(const SharedTimerReading &reading, const QString &id,
        const SharedTimerSource &source, SourceFacts &facts) const;
    QUuid controlToken(const SharedTimerReading &reading, const QString &id, const QString &sourceFingerprint) const;
    bool m_active = false;

    LibraryValidity m_libraryValidity = &SavedTimers::isValid;
    // The stored library that could not be used, kept until the first save has backed it up.
    std::optional<QByteArray> m_unusableStoredLibrary;
    int m_changeDepth = 0;
    bool m_changePending = false;
};

} // namespace veltrane
