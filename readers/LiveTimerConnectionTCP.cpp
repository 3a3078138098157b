/*
 * Turns the signals of a QTcpSocket into awaitable connect and receive calls. Both calls leave
 * their waker in the one m_waiter, so only one of them may be pending at a time. Signals merely
 * wake that waiter, and the resumed code then looks at the socket itself. m_closed is never reset,
 * so an object serves a single stream.
 */
#include "readers/LiveTimerConnectionTCP.h"

#include "model/SharedTimerError.h"
#include "model/TimedWait.h"

#include <QMetaObject>
#include <QTcpSocket>

namespace veltrane {

LiveTimerConnectionTCP::LiveTimerConnectionTCP()
    : m_socket(new QTcpSocket())
{
    QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] { wakeLater(m_socket, m_waiter); });
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { wakeLater(m_socket, m_waiter); });
    QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [this] { markClosed(); });
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_socket, [this] { markClosed(); });
}

LiveTimerConnectionTCP::~LiveTimerConnectionTCP()
{
    // Signals are cut first, since abort() could otherwise run markClosed() on an object being
    // destroyed.
    m_socket->disconnect();
    m_socket->abort();
    m_socket->deleteLater();
}

void LiveTimerConnectionTCP::markClosed()
{
    m_closed = true;
    wakeLater(m_socket, m_waiter, std::make_exception_ptr(SharedTimerError(SharedTimerError::connection)));
}

void LiveTimerConnectionTCP::abort()
{
    // Marked before the reset, so a waiter gets the error whether or not the socket emits a
    // signal.
    markClosed();
    m_socket->abort();
}

QCoro::Task<void> LiveTimerConnectionTCP::connectTo(
    QString host, quint16 port, Clock &clock, Duration limit, CancellationToken token)
{
    TimedWait wait(clock, limit, token);
    m_waiter = wait.waker();
    m_socket->connectToHost(host, port);
    co_await wait;
    // The wake-up is posted, so the stream may have closed again between the signal and this line.
    if (m_closed || m_socket->state() != QAbstractSocket::ConnectedState)
        throw SharedTimerError(SharedTimerError::connection);
}

QCoro::Task<QByteArray> LiveTimerConnectionTCP::receive(qint64 maximum, CancellationToken token)
{
    // A wake-up does not prove that bytes are there, so the condition is tested again after each
    // one.
    while (!m_closed && m_socket->bytesAvailable() == 0) {
        WaitPoint wait(token);
        m_waiter = wait.waker();
        co_await wait;
    }
    // The peer's end of stream ends the read: a last chunk that came with it is not used.
    if (m_closed || m_socket->state() != QAbstractSocket::ConnectedState)
        throw SharedTimerError(SharedTimerError::connection);
    co_return m_socket->read(maximum);
}

} // namespace veltrane
