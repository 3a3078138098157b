#pragma once

#include <QObject>

#include "model/WatchTimerSnapshot.h"
#include "platform/URL.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace veltrane {

class BuiltInTimerList;
class SettingsStore;
class TimerStore;

// LAN sharing of this computer's countdowns: a small HTTP server with the viewer page and the
// feed other machines read, advertised over Bonjour. Main thread only.
//
// For now a stand-in that never listens: it keeps its published state and what the application
// hands it, so the shell and the sharing sheet can be built against the real interface.
class MacTimerBroadcast : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 48920;
    static inline const QString serviceType = QStringLiteral("_veltrane._tcp");
    static constexpr int connectionLimit = 32;
    static constexpr int headByteLimit = 8192;
    static constexpr int clockLimit = 32;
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

    explicit MacTimerBroadcast(SettingsStore &defaults, QObject *parent = nullptr);

    // The listener is ready and answering.
    bool sharing() const { return m_sharing; }
    // A listener was started and is not ready yet.
    bool starting() const { return m_starting; }
    // The last failure shown to the user.
    const std::optional<QString> &error() const { return m_error; }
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

Q_SIGNALS:
    // After sharing, starting, error, selected, automaticallySharesAll or boundPort changed.
    void changed();
    void attached();
    void shutDown();

private:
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
};

} // namespace veltrane
