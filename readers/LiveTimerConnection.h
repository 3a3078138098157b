#pragma once

#include "model/SharedTimerSource.h"
#include "platform/Clock.h"
#include "platform/SharedTask.h"
#include "platform/URL.h"
#include "readers/ReaderConnection.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace veltrane {

class LiveTimerConnectionTCP;
class LiveTimerConnectionWebSocket;
class LiveTimerProvider;
struct LiveTimerTCPAddress;
class TimerHTTP;
class TimerSecretStoring;

// Reads a source that pushes its state over one open socket: Ontime, Stagetimer (socket.io) and
// Capacitimer over a WebSocket, CueTimer over a raw TCP stream. A run checks the endpoint and the
// local-network rule before anything is sent (Stagetimer's cloud host aside) and loads a
// Stagetimer room's key; Stagetimer and Capacitimer then load their state over HTTP and may
// report before the socket opens. The socket is opened (only the handshake is time-limited) and
// its messages are handled strictly one at a time, each one counting as contact before it is
// parsed. While a WebSocket is open a health loop pings it every 8 s and then refreshes what the
// provider needs (Stagetimer's status every 30 s, Capacitimer's timer every round); a ping or
// refresh that fails closes the socket (1001), and the receive loop reports that. The first
// error is mapped onto SharedTimerError, kept in lastError() and reported once through
// onFailure; the connection never retries. onPlanningCenterSelection is never called. What each
// provider holds and does lives in its own part (LiveTimerProvider: OntimeLiveProvider,
// CueTimerLiveProvider, StagetimerLiveProvider, CapacitimerLiveProvider), which the connection
// makes with itself and keeps for its whole life.
//
// Main thread only. Must be owned by a std::shared_ptr (std::make_shared): its tasks hold it
// weakly and check, after every await, that it still exists and that their run is current.
class LiveTimerConnection final : public ReaderConnection, public std::enable_shared_from_this<LiveTimerConnection> {
public:
    // The time between two pings of an open WebSocket, and the longest wait for its pong.
    static constexpr Duration pingInterval {8};
    static constexpr Duration pongLimit {8};
    // The longest WebSocket handshake and TCP connect.
    static constexpr Duration handshakeLimit {8};
    static constexpr Duration tcpConnectLimit {5};
    static constexpr qint64 maximumMessageSize = 1'000'000;

    // `secrets` and `http` go to the provider part whose preparation needs them; `clock` (pings,
    // handshake limits, the local-network guard's wait) must outlive the connection.
    LiveTimerConnection(
        SharedTimerSource source, TimerSecretStoring *secrets, std::shared_ptr<TimerHTTP> http, Clock &clock);
    ~LiveTimerConnection() override;

    // Restarts a running connection; clears lastError().
    void start() override;
    // Ends the run silently: closes the WebSocket with 1001 (going away) or resets the TCP stream.
    void stop() override;

    const SharedTimerSource &source() const { return m_source; }

    // The address of one API call: `path` ("get_status", "api/timer") appended to the endpoint.
    // A Stagetimer call carries the room as "room_id" first, then `extraItems`; values are
    // percent-encoded.
    URL apiURL(const QString &path, const QList<std::pair<QString, QString>> &extraItems = {}) const;

    // The longest a Stagetimer "timers_changed" event waits before the list is loaded again,
    // and the age at which the health loop reloads the playback status.
    static constexpr Duration catalogReloadInterval {2};
    static constexpr Duration statusRefreshInterval {30};

private:
    friend class LiveTimerRun;
    using Self = std::shared_ptr<LiveTimerConnection>;
    using Weak = std::weak_ptr<LiveTimerConnection>;

    static QCoro::Task<void> run(Weak weak, quint64 generation, CancellationToken token);
    static QCoro::Task<void> readWebSocket(Weak weak, quint64 generation, CancellationToken token, QUrl url);
    static QCoro::Task<void> readTCP(
        Weak weak, quint64 generation, CancellationToken token, LiveTimerTCPAddress address);
    static QCoro::Task<void> healthLoop(
        Weak weak, std::weak_ptr<LiveTimerConnectionWebSocket> socket, quint64 generation, CancellationToken token);
    // The connection, once a message or a pong of the current run has counted as contact
    // (onContact); null when the run is over, before onContact or because of it.
    static Self contacted(const Weak &weak, quint64 generation, const CancellationToken &token);

    SharedTimerSource m_source;
    Clock &m_clock;
    std::shared_ptr<LiveTimerProvider> m_provider;

    SharedTask<void> m_health;
    std::shared_ptr<LiveTimerConnectionWebSocket> m_webSocket;
    std::shared_ptr<LiveTimerConnectionTCP> m_tcp;
};

} // namespace veltrane
