#include "platform/OneRequestServer.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace veltrane {

namespace {

constexpr QByteArrayView headEnd("\r\n\r\n");

void closeAtOnce(QTcpSocket *socket)
{
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

} // namespace

OneRequestServer::OneRequestServer(Clock &clock, Limits limits, PeerFilter admit, Responder respond, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_limits(limits)
    , m_admit(std::move(admit))
    , m_respond(std::move(respond))
{
}

OneRequestServer::~OneRequestServer()
{
    // The sockets are children and go with this object; the lifetimes' sleep ends here.
    m_sweep.cancel();
}

QString OneRequestServer::peerText(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        bool mapped = bytes[10] == 0xff && bytes[11] == 0xff;
        for (int i = 0; i < 10 && mapped; ++i)
            mapped = bytes[i] == 0;
        if (mapped) {
            const quint32 ipv4
                = quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8 | bytes[15];
            return QHostAddress(ipv4).toString();
        }
    }
    return address.toString();
}

bool OneRequestServer::listen(const QHostAddress &address, quint16 port)
{
    close();
    auto *listener = new QTcpServer(this);
    if (!listener->listen(address, port)) {
        delete listener;
        return false;
    }
    m_listener = listener;
    connect(m_listener, &QTcpServer::newConnection, this, &OneRequestServer::acceptPending);
    // Qt pauses a listener for good when an accept fails for any but a passing reason, and says
    // so only here: a server that went on looking ready would answer no one.
    connect(m_listener, &QTcpServer::acceptError, this, [this] {
        close();
        Q_EMIT failed();
    });
    return true;
}

void OneRequestServer::close()
{
    // A closed listener, cut off from this object, delivers no further connections: late events
    // of an old listener cannot reach a new one. Deleted later, since this may run inside one of
    // its signals.
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    const QList<quint64> ids = m_connections.keys();
    for (quint64 id : ids)
        drop(id);
}

bool OneRequestServer::isListening() const
{
    return m_listener != nullptr;
}

quint16 OneRequestServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

void OneRequestServer::acceptPending()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        // Answered sockets outlive a restart of the listener, which owns what it hands out.
        socket->setParent(this);
        if (m_connections.size() >= m_limits.connections) {
            closeAtOnce(socket);
            continue;
        }
        const QString peer = peerText(socket->peerAddress());
        if (!m_admit(peer)) {
            closeAtOnce(socket);
            continue;
        }

        const quint64 id = m_nextID++;
        m_connections.insert(id, Connection {socket, QByteArray(), peer});
        m_open.insert(socket, id);
        m_deadlines.push_back({m_clock.continuousTime() + m_limits.lifetime, socket, id});
        if (!m_sweeping)
            startSweep();
        // Qt stops reading from the system once this much waits unread: memory stays bounded
        // however fast a peer sends.
        socket->setReadBufferSize(m_limits.headBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readHead(id); });
        connect(socket, &QTcpSocket::readChannelFinished, this, [this, id] { peerFinished(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { peerFinished(id); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { peerFinished(id); });
        if (socket->bytesAvailable() > 0)
            readHead(id);
    }
}

void OneRequestServer::readHead(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || !found->socket)
        return;
    QTcpSocket *socket = found->socket;
    // Chunks of at most the limit, the size test after each before the search: so what counts
    // is how many bytes have arrived, not where the terminator lies among them.
    while (socket->bytesAvailable() > 0) {
        QByteArray &buffer = found->buffer;
        buffer += socket->read(m_limits.headBytes);
        if (buffer.size() > m_limits.headBytes) {
            drop(id);
            return;
        }
        const qsizetype end = buffer.indexOf(headEnd);
        if (end >= 0) {
            // Moved out, not copied: the connection leaves the table with its answer.
            QByteArray head = std::move(buffer);
            head.truncate(end);
            answer(id, head);
            return;
        }
    }
}

void OneRequestServer::peerFinished(quint64 id)
{
    // What arrived before the end still counts.
    readHead(id);
    if (m_connections.contains(id))
        drop(id);
}

void OneRequestServer::answer(quint64 id, QByteArrayView head)
{
    const QString peer = m_connections.value(id).peer;
    const QByteArray bytes = m_respond(head, peer);
    // The responder may have closed the server.
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    const QPointer<QTcpSocket> socket = found->socket;
    m_connections.erase(found);
    if (!socket)
        return;
    socket->disconnect(this);
    // Flushed at once, so the answer is on its way before a peer's early end can reset the
    // socket; the socket closes once the rest is written, or when its lifetime ends.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket) {
            forgetSocket(socket);
            socket->deleteLater();
        }
    });
    socket->write(bytes);
    socket->flush();
    socket->disconnectFromHost();
    // A peer already gone: nothing more will be written or signalled.
    if (socket && socket->state() == QAbstractSocket::UnconnectedState) {
        forgetSocket(socket);
        socket->deleteLater();
    }
}

void OneRequestServer::drop(quint64 id)
{
    const Connection connection = m_connections.take(id);
    if (!connection.socket)
        return;
    forgetSocket(connection.socket);
    closeAtOnce(connection.socket);
}

void OneRequestServer::forgetSocket(QTcpSocket *socket)
{
    if (!m_open.remove(socket) || !m_open.isEmpty())
        return;
    // Nothing left to end: no sleep stays behind.
    m_sweep.cancel();
    m_sweeping = false;
    m_deadlines.clear();
}

void OneRequestServer::startSweep()
{
    m_sweeping = true;
    m_sweep = CancellationSource();
    sweep(this, m_clock, m_sweep.token());
}

// One sleep for every open socket: to the earliest deadline (sockets are accepted in deadline
// order), then every socket whose lifetime is over is closed, and so on while any is open.
QCoro::Task<void> OneRequestServer::sweep(QPointer<OneRequestServer> self, Clock &clock, CancellationToken token)
{
    while (self && !token.isCancelled() && !self->m_deadlines.empty()) {
        try {
            co_await clock.sleep(self->m_deadlines.front().at - clock.continuousTime(), token);
        } catch (const Cancelled &) {
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        self->expireDue();
    }
    if (self && !token.isCancelled())
        self->m_sweeping = false;
}

void OneRequestServer::expireDue()
{
    const Duration now = m_clock.continuousTime();
    while (!m_deadlines.empty() && m_deadlines.front().at <= now) {
        const Deadline due = m_deadlines.front();
        m_deadlines.pop_front();
        if (m_connections.contains(due.id)) {
            drop(due.id);
        } else if (due.socket) {
            // An answer the peer would not take within the lifetime, unless that socket is gone.
            const auto open = m_open.constFind(due.socket);
            if (open == m_open.cend() || *open != due.id)
                continue;
            QTcpSocket *socket = due.socket;
            forgetSocket(socket);
            closeAtOnce(socket);
        }
    }
}

} // namespace veltrane
