/*
 * Turns the signals of a QWebSocket into awaitable open, receive and ping calls. Each kind of wait
 * has its own waker, so a receive and a ping can be pending together, but two of the same kind
 * cannot. Incoming messages pass through m_messages, and closing wakes all three waiters with an
 * error.
 */
#include "readers/LiveTimerConnectionWebSocket.h"

#include "model/SharedTimerError.h"
#include "model/TimedWait.h"

#include <QMetaObject>
#include <QWebSocket>

namespace veltrane {

namespace {

std::exception_ptr connectionError()
{
    return std::make_exception_ptr(SharedTimerError(SharedTimerError::connection));
}

} // namespace

LiveTimerConnectionWebSocket::LiveTimerConnectionWebSocket(qint64 maximumMessageSize)
    : m_socket(new QWebSocket())
{
    m_socket->setMaxAllowedIncomingMessageSize(quint64(maximumMessageSize));
    QObject::connect(m_socket, &QWebSocket::connected, m_socket, [this] {
        m_open = true;
        wakeLater(m_socket, m_openWaiter);
    });
    QObject::connect(m_socket, &QWebSocket::disconnected, m_socket, [this] { markClosed(); });
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, m_socket, [this](const QString &text) {
        m_messages.push_back(text.toUtf8());
        wakeReceiver();
    });
    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, m_socket, [this](const QByteArray &data) {
        m_messages.push_back(data);
        wakeReceiver();
    });
    QObject::connect(m_socket, &QWebSocket::pong, m_socket, [this] { wakeLater(m_socket, m_pongWaiter); });
}

LiveTimerConnectionWebSocket::~LiveTimerConnectionWebSocket()
{
    // The socket may be in the middle of one of its own signals: let the event loop delete it.
    m_socket->disconnect();
    m_socket->abort();
    m_socket->deleteLater();
}

void LiveTimerConnectionWebSocket::wakeReceiver()
{
    wakeLater(m_socket, m_receiver);
}

// Only sets the flag and wakes the waiters. Queued messages stay, so those that came before the
// peer closed can still be received.
void LiveTimerConnectionWebSocket::markClosed()
{
    m_closed = true;
    wakeLater(m_socket, m_openWaiter, connectionError());
    wakeLater(m_socket, m_receiver, connectionError());
    wakeLater(m_socket, m_pongWaiter, connectionError());
}

QCoro::Task<void> LiveTimerConnectionWebSocket::open(QUrl url, Clock &clock, Duration limit, CancellationToken token)
{
    TimedWait wait(clock, limit, token);
    // The waker is stored before the socket starts, so no signal of this attempt can miss it.
    m_openWaiter = wait.waker();
    m_socket->open(url);
    co_await wait;
}

QCoro::Task<QByteArray> LiveTimerConnectionWebSocket::receive(CancellationToken token)
{
    if (m_messages.empty() && !m_closed) {
        WaitPoint wait(token);
        m_receiver = wait.waker();
        co_await wait;
    }
    // The queue decides, not m_closed: the connection error comes only once nothing is left to
    // hand out.
    if (m_messages.empty())
        throw SharedTimerError(SharedTimerError::connection);
    QByteArray message = std::move(m_messages.front());
    m_messages.pop_front();
    co_return message;
}

QCoro::Task<void> LiveTimerConnectionWebSocket::ping(Clock &clock, Duration limit, CancellationToken token)
{
    if (m_closed)
        throw SharedTimerError(SharedTimerError::connection);
    TimedWait wait(clock, limit, token);
    // Whichever pong arrives next wakes this waiter, as its payload is not compared.
    m_pongWaiter = wait.waker();
    m_socket->ping();
    co_await wait;
}

void LiveTimerConnectionWebSocket::sendText(const QString &text)
{
    // m_open is never set back, so m_closed has to be tested as well.
    if (m_closed || !m_open)
        throw SharedTimerError(SharedTimerError::connection);
    // The socket returns the bytes it took, so the UTF-8 size is compared and not the character
    // count: "é" is one character but two bytes.
    if (m_socket->sendTextMessage(text) != text.toUtf8().size())
        throw SharedTimerError(SharedTimerError::connection);
}

void LiveTimerConnectionWebSocket::close(int code)
{
    if (m_closed)
        return;
    // Emptied before the waiters wake, so unlike after a close by the peer, receive() throws at
    // once and hands out no leftovers.
    m_messages.clear();
    markClosed();
    m_socket->close(QWebSocketProtocol::CloseCode(code));
}

} // namespace veltrane
