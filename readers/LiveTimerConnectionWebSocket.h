#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/WaitPoint.h"

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>

class QWebSocket;

namespace veltrane {

// One client WebSocket of a streaming connection, awaited one message at a time. Messages that
// arrive while nobody waits are queued in order. Once the socket has closed (either side, a
// message over the size limit, a network error) every wait throws SharedTimerError(connection).
// Wake-ups are posted to the event loop, so no awaiting code ever runs inside a socket signal.
// Main thread only; destroying it drops the socket (and ends every wait with Cancelled).
class LiveTimerConnectionWebSocket {
public:
    explicit LiveTimerConnectionWebSocket(qint64 maximumMessageSize);
    LiveTimerConnectionWebSocket(const LiveTimerConnectionWebSocket &) = delete;
    LiveTimerConnectionWebSocket &operator=(const LiveTimerConnectionWebSocket &) = delete;
    ~LiveTimerConnectionWebSocket();

    // Opens the socket; only the handshake is limited by `limit` on `clock`: an open socket
    // stays open for as long as the run lasts.
    QCoro::Task<void> open(QUrl url, Clock &clock, Duration limit, CancellationToken token);
    // The next message as bytes (a text message as its UTF-8).
    QCoro::Task<QByteArray> receive(CancellationToken token);
    // Sends a ping and returns when its pong arrives; fails when none comes within `limit`.
    QCoro::Task<void> ping(Clock &clock, Duration limit, CancellationToken token);
    // Queues one text message; throws SharedTimerError(connection) once the socket has closed
    // or when the socket refuses the message.
    void sendText(const QString &text);
    // Closes with `code` and no reason; pending and later waits fail at once.
    void close(int code);

    bool isClosed() const { return m_closed; }

private:
    void wakeReceiver();
    void markClosed();

    QWebSocket *m_socket;
    std::deque<QByteArray> m_messages;
    bool m_open = false;
    bool m_closed = false;
    Waker m_openWaiter;
    Waker m_receiver;
    Waker m_pongWaiter;
};

} // namespace veltrane
