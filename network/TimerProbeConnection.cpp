#include "network/TimerProbeConnection.h"

#include "model/SharedTimerError.h"

#include <QTcpSocket>

#include <cerrno>
#include <sys/socket.h>

namespace veltrane {

namespace {

QCoro::Task<void> cancelLater(std::weak_ptr<TimerProbeConnection> connection, Clock &clock, Duration limit,
    bool onUptime, CancellationToken token)
{
    try {
        if (onUptime)
            co_await clock.sleepUptime(limit, token);
        else
            co_await clock.sleep(limit, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (const auto alive = connection.lock())
        alive->cancel();
}

} // namespace

TimerProbeConnection::TimerProbeConnection(const QString &host, quint16 port)
    : m_socket(new QTcpSocket())
{
    QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] {
        if (m_state == State::preparing)
            m_state = State::ready;
        wakeLater(m_socket, m_waiter);
    });
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { wakeLater(m_socket, m_waiter); });
    QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [this] { fail(); });
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_socket, [this] { fail(); });
    m_socket->connectToHost(host, port, QIODevice::ReadOnly);
}

TimerProbeConnection::~TimerProbeConnection()
{
    m_socket->disconnect();
    m_socket->abort();
    m_socket->deleteLater();
}

void TimerProbeConnection::fail()
{
    m_state = State::failed;
    wakeLater(m_socket, m_waiter);
}

void TimerProbeConnection::cancel()
{
    fail();
    m_socket->abort();
}

void TimerProbeConnection::cancelAfter(std::weak_ptr<TimerProbeConnection> connection, Clock &clock, Duration limit,
    bool onUptime, CancellationToken token)
{
    cancelLater(std::move(connection), clock, limit, onUptime, std::move(token));
}

QCoro::Task<void> TimerProbeConnection::waitUntilSettled(CancellationToken token)
{
    while (m_state == State::preparing) {
        WaitPoint wait(token);
        m_waiter = wait.waker();
        co_await wait;
    }
}

QCoro::Task<QByteArray> TimerProbeConnection::receive(qint64 maximum, CancellationToken token)
{
    while (m_state != State::failed && m_socket->bytesAvailable() == 0) {
        WaitPoint wait(token);
        m_waiter = wait.waker();
        co_await wait;
    }
    // Bytes that came with the end of the stream are not used.
    if (m_state == State::failed)
        throw SharedTimerError(SharedTimerError::connection);
    QByteArray chunk = m_socket->read(maximum);
    if (chunk.isEmpty() || (m_socket->bytesAvailable() == 0 && endOfStreamPending())) {
        cancel();
        throw SharedTimerError(SharedTimerError::connection);
    }
    co_return chunk;
}

bool TimerProbeConnection::endOfStreamPending() const
{
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor < 0)
        return true;
    char byte = 0;
    const ssize_t peeked = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return false;
    if (peeked == 0)
        return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

} // namespace veltrane
