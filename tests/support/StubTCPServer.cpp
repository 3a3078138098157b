/*
 * Accepts raw TCP connections, gathers what they send and lets a test write to them or end them,
 * with no protocol on top. A "closedByServer" property on each socket separates ends made here
 * from those made by the client; it also takes a socket out of openSockets() at once, before its
 * disconnection is finished.
 */
#include "tests/support/StubTCPServer.h"

#include <QTcpSocket>

namespace veltrane::testing {

StubTCPServer::StubTCPServer(const QHostAddress &address, quint16 port)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            ++m_connectionCount;
            m_sockets.append(socket);
            // Bytes from all connections go into one buffer in order of reading, with nothing to
            // tell the senders apart.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_received += socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                if (!socket->property("closedByServer").toBool())
                    ++m_closedByClient;
                socket->deleteLater();
            });
        }
    });
    m_server.listen(address, port);
}

StubTCPServer::~StubTCPServer()
{
    // The sockets are children and are deleted after this object's members are gone, so their
    // handlers must not run by then.
    for (QObject *child : children())
        child->disconnect(this);
}

QList<QTcpSocket *> StubTCPServer::openSockets() const
{
    QList<QTcpSocket *> open;
    for (const auto &socket : m_sockets) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState
            && !socket->property("closedByServer").toBool())
            open.append(socket);
    }
    return open;
}

int StubTCPServer::openConnectionCount() const
{
    return int(openSockets().size());
}

void StubTCPServer::write(const QByteArray &bytes)
{
    for (auto *socket : openSockets())
        socket->write(bytes);
}

void StubTCPServer::closeConnections()
{
    for (auto *socket : openSockets()) {
        // Marked first, because disconnected may be emitted during the next call and its handler
        // checks the mark.
        socket->setProperty("closedByServer", true);
        socket->disconnectFromHost();
    }
}

void StubTCPServer::abortConnections()
{
    for (auto *socket : openSockets()) {
        socket->setProperty("closedByServer", true);
        // Drops unsent bytes and ends the connection immediately, whereas closeConnections() lets
        // written data go out first.
        socket->abort();
    }
}

} // namespace veltrane::testing
