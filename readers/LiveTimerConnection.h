#pragma once

#include "model/SharedTimerSource.h"
#include "model/TimerConnection.h"
#include "platform/Clock.h"
#include "platform/SharedTask.h"
#include "readers/OntimeTimerState.h"

#include <memory>
#include <optional>

namespace veltrane {

class LiveTimerConnectionTCP;
class LiveTimerConnectionWebSocket;
class TimerHTTP;
class TimerSecretStoring;

// Reads a source that pushes its state over one open socket: Ontime over a WebSocket, CueTimer
// over a raw TCP stream. A run checks the endpoint and the local-network rule before anything is
// sent, opens the socket (only the handshake is time-limited), then handles the messages strictly
// one at a time, each one counting as contact before it is parsed. While a WebSocket is open a
// health loop pings it every 8 s; a ping that fails closes the socket (1001), and the receive
// loop reports that. The first error is mapped onto SharedTimerError, kept in lastError() and
// reported once through onFailure; the connection never retries. onPlanningCenterSelection is
// never called.
//
// Main thread only. Must be owned by a std::shared_ptr (std::make_shared): its tasks hold it
// weakly and check, after every await, that it still exists and that their run is current.
class LiveTimerConnection final : public TimerConnection,
                                  public std::enable_shared_from_this<LiveTimerConnection> {
public:
    // The time between two pings of an open WebSocket, and the longest wait for its pong.
    static constexpr Duration pingInterval{8};
    static constexpr Duration pongLimit{8};
    // The longest WebSocket handshake and TCP connect.
    static constexpr Duration handshakeLimit{8};
    static constexpr Duration tcpConnectLimit{5};
    static constexpr qint64 maximumMessageSize = 1'000'000;

    // `secrets` and `http` are kept for the providers whose preparation needs them; `clock`
    // (pings, handshake limits, the local-network guard's wait) must outlive the connection.
    LiveTimerConnection(SharedTimerSource source, TimerSecretStoring *secrets, std::shared_ptr<TimerHTTP> http,
        Clock &clock = SystemClock::shared());
    ~LiveTimerConnection() override;

    std::optional<SharedTimerError> lastError() const override { return m_lastError; }
    // Restarts a running connection; clears lastError().
    void start() override;
    // Ends the run silently: closes the WebSocket with 1001 (going away) or resets the TCP stream.
    void stop() override;

    const SharedTimerSource &source() const { return m_source; }

private:
    using Self = std::shared_ptr<LiveTimerConnection>;
    using Weak = std::weak_ptr<LiveTimerConnection>;

    static QCoro::Task<void> run(Weak weak, quint64 generation, CancellationToken token);
    static QCoro::Task<void> readWebSocket(Weak weak, quint64 generation, CancellationToken token);
    static QCoro::Task<void> readCueTimer(Weak weak, quint64 generation, CancellationToken token);
    static QCoro::Task<void> healthLoop(Weak weak, std::weak_ptr<LiveTimerConnectionWebSocket> socket,
        quint64 generation, CancellationToken token);
    // The provider's handling of one message; throws to end the run.
    void handleMessage(const QByteArray &message);

    bool isCurrent(quint64 generation, const CancellationToken &token) const;
    void fail(quint64 generation, const CancellationToken &token, std::exception_ptr error);

    SharedTimerSource m_source;
    TimerSecretStoring *m_secrets;
    std::shared_ptr<TimerHTTP> m_http;
    Clock &m_clock;

    std::optional<SharedTimerError> m_lastError;
    SharedTask<void> m_loop;
    SharedTask<void> m_health;
    std::shared_ptr<LiveTimerConnectionWebSocket> m_webSocket;
    std::shared_ptr<LiveTimerConnectionTCP> m_tcp;
    quint64 m_generation = 0;

    OntimeTimerState m_ontime;
};

} // namespace veltrane
