#pragma once

#include <QObject>

#include "model/IPv4Interfaces.h"
#include "model/WatchTimerSnapshot.h"
#include "network/records/SharingFeed.h"
#include "platform/Date.h"
#include "platform/OneRequestServer.h"
#include "platform/ServiceAdvertisement.h"
#include "platform/SharedTask.h"
#include "platform/URL.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class BuiltInTimerList;
class Clock;
class KeepAwake;
class SettingsStore;
class TimerStore;

// LAN sharing of this computer's countdowns: a small HTTP server with the viewer page and the
// feed other machines read, advertised over Bonjour. It listens on every interface (IPv4 and
// IPv6), serves private peers and 127.0.0.1 only, one request per connection, at most 32 at
// once, each closed within 3 s on the continuous clock. While it shares it keeps the machine
// awake. With automatic sharing on it starts and stops by itself as countdowns become shareable
// or stop being so; a failure it shows keeps it stopped until the user retries.
//
// Main thread only. What it is handed (store, built-in countdowns) it holds weakly.
class MacTimerBroadcast : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 48920;
    static inline const QString serviceType = QStringLiteral("_veltrane._tcp");
    static constexpr int connectionLimit = 32;
    static constexpr int headByteLimit = 8192;
    static constexpr int clockLimit = 32;
    // How long after a failed advertisement a new one is tried (the daemon may have come back).
    static constexpr Duration advertisingRetry {30};
    static inline const QString automaticallySharesAllKey = QStringLiteral("mac.broadcast.automaticallySharesAll");
    static inline const QString keepAwakeReason = QStringLiteral("Sharing Veltrane on the local network");

    // What attach() was given.
    struct Attachment {
        TimerStore *store = nullptr;
        BuiltInTimerList *localTimers = nullptr;
        // None: the default port.
        std::optional<quint16> port;
        bool advertise = false;
    };

    // The pieces of the platform it uses; the references must outlive it.
    struct Environment {
        Clock &clock;
        // Its own instance: the stage's may hold at the same time.
        KeepAwake &keepAwake;
        std::function<QList<DiscoveryIPv4Interface>()> interfaces = listIPv4Interfaces;
        // Put into every feed.
        QString hostName;
        // Advertises the service on the bound port while the returned object lives; none for no
        // advertising at all.
        std::function<std::unique_ptr<ServiceAdvertisement>(const QString &serviceType, quint16 port)> advertise;
    };

    MacTimerBroadcast(SettingsStore &defaults, Environment environment, QObject *parent = nullptr);
    ~MacTimerBroadcast() override;

    // "Couldn’t share timers. Check Local Network access and whether port <port> is already in use."
    static QString failureText(quint16 port);
    // The Bonjour advertising of the platform, for Environment::advertise.
    static std::unique_ptr<ServiceAdvertisement> advertiseOnBonjour(const QString &serviceType, quint16 port);

    // The listener is ready and answering.
    bool sharing() const { return m_sharing; }
    // A listener was started and is not ready yet.
    bool starting() const { return m_starting; }
    // The last failure shown to the user.
    const std::optional<QString> &error() const { return m_error; }
    // Sharing, but the advertisement failed: other machines' nearby lists will not show it. A new
    // advertisement is tried every `advertisingRetry`; this holds until one is registered.
    bool advertisingFailed() const { return m_advertisingFailed; }
    // Countdown ids picked by hand while automatic sharing is off; never stored.
    const QSet<QString> &selected() const { return m_selected; }
    void setSelected(QSet<QString> selected);
    // Share every shareable countdown, starting and stopping by itself; stored.
    bool automaticallySharesAll() const { return m_automaticallySharesAll; }
    // Only a change acts: stores it, clears the error, then applies the rule (on) or stops (off).
    void setAutomaticallySharesAll(bool on);
    // The port of the ready listener; none while not sharing.
    std::optional<quint16> boundPort() const { return m_boundPort; }
    // The name put into every feed.
    QString hostName() const { return m_hostName; }

    // Follows the store's library and the built-in countdowns (may be null) from now on and
    // applies the automatic-sharing rule once at once; replaces an earlier attachment.
    void attach(TimerStore &store, BuiltInTimerList *localTimers, std::optional<quint16> port, bool advertise);
    // Ends the observations and the rule, then stops.
    void shutdown();
    // Starts the listener; nothing while one exists, or with automatic sharing off and nothing
    // selected. No port: the default one.
    void start(TimerStore &store, std::optional<quint16> port, bool advertise);
    // Stops sharing; keeps the error. Safe in any state.
    void stop();
    // The sheet's "Retry Sharing": clears the error, then applies the rule when attached.
    void retry();

    // The countdowns that may be shared now: the built-in ones, then the store's (hidden ones
    // included) of every source that is not another machine's feed.
    QList<WatchTimerSnapshot> shareableSnapshots(TimerStore &store) const;
    // "http://<address>:<port>" per IPv4 interface while sharing; empty otherwise.
    QList<URL> viewerURLs() const;

    const std::optional<Attachment> &attachment() const { return m_attachment; }
    bool isShutDown() const { return m_shutDown; }

    // Connections being read, and sockets not yet closed (answers being flushed included).
    int connectionCount() const { return m_server.connectionCount(); }
    int openSocketCount() const { return m_server.openSocketCount(); }

Q_SIGNALS:
    // After sharing, starting, error, selected, automaticallySharesAll, boundPort or
    // advertisingFailed changed.
    void changed();
    void attached();
    void shutDown();

private:
    void applyRule();
    void open(quint64 generation, quint16 port, bool advertise);
    void fail(quint16 port);
    void advertise();
    void followAdvertisement();
    static QCoro::Task<void> retryAdvertising(
        QPointer<MacTimerBroadcast> self, quint64 generation, CancellationToken token);
    QList<WatchTimerSnapshot> shareableSnapshots(TimerStore &store, Date now) const;
    bool admits(const QString &peer) const;
    QByteArray respond(QByteArrayView head);
    QByteArray feedAnswer();
    bool shares(const QString &id) const;
    static QList<WatchTimerSnapshot> shareableStoreSnapshots(TimerStore &store);
    // Whether shareableSnapshots would give any.
    bool hasShareableSnapshots(TimerStore &store) const;
    static QSet<QUuid> shareableSourceIDs(const TimerStore &store);
    void forgetFeed();
    void disconnectObservations();

    Environment m_environment;
    SettingsStore &m_defaults;
    bool m_sharing = false;
    bool m_starting = false;
    std::optional<QString> m_error;
    QSet<QString> m_selected;
    bool m_automaticallySharesAll = true;
    std::optional<quint16> m_boundPort;
    QString m_hostName;
    std::optional<Attachment> m_attachment;
    bool m_shutDown = false;

    // Of the attachment, held weakly.
    QPointer<TimerStore> m_attachedStore;
    QPointer<BuiltInTimerList> m_localTimers;
    QList<QMetaObject::Connection> m_observations;
    // The automatic-sharing rule, while attached.
    std::function<void()> m_updateAutomaticSharing;

    // The store whose countdowns the running listener serves.
    QPointer<TimerStore> m_store;
    QMetaObject::Connection m_storeObservation;
    // The feed's answer and the clocks it is made of; the store's are kept until the store
    // changes, every clock until the selection changes.
    SharingFeed m_feed;
    OneRequestServer m_server;
    // Whether a listener exists (starting or sharing).
    bool m_listening = false;
    // Counts starts and stops, so a posted open of an earlier start does nothing.
    quint64 m_generation = 0;
    // As given to the last start, for the failure text.
    quint16 m_requestedPort = defaultPort;
    std::unique_ptr<ServiceAdvertisement> m_advertisement;
    bool m_advertisingFailed = false;
    SharedTask<void> m_advertisingRetry;
    bool m_activityHeld = false;
};

} // namespace veltrane
