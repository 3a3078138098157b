#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

namespace veltrane::testing {

// A raw TCP server for tests, on a given address (127.0.0.1 by default) and an ephemeral port.
// It records the bytes clients send and does nothing else until the test writes or closes:
// holding is the default. What the test writes goes to every open connection.
class StubTCPServer final : public QObject {
    Q_OBJECT

public:
    explicit StubTCPServer(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    ~StubTCPServer() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QHostAddress address() const { return m_server.serverAddress(); }

    int connectionCount() const { return m_connectionCount; }
    int openConnectionCount() const;
    int closedByClientCount() const { return m_closedByClient; }
    // Everything received, from all connections, in arrival order.
    const QByteArray &received() const { return m_received; }

    void write(const QByteArray &bytes);
    // Closes every connection after what was written has gone out.
    void closeConnections();
    // Resets every connection at once.
    void abortConnections();

private:
    QList<QTcpSocket *> openSockets() const;

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    QByteArray m_received;
    int m_connectionCount = 0;
    int m_closedByClient = 0;
};

} // namespace veltrane::testing
