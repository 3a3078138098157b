#pragma once

#include "tests/support/StubHTTPRecords.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

class QTcpSocket;

namespace veltrane::testing {

// A plain (ws://) WebSocket server for tests, on a given address (127.0.0.1 by default) and an
// ephemeral port. It reads each upgrade request itself first, so it can refuse it with an
// HTTP status or accept only one path, and records what clients send. What the test sends
// goes to every open connection.
class StubWebSocketServer final : public QObject {
    Q_OBJECT

public:
    struct Message {
        bool binary = false;
        QByteArray data; // text as UTF-8
    };

    explicit StubWebSocketServer(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    ~StubWebSocketServer() override;

    bool isListening() const { return m_tcpServer.isListening(); }
    quint16 port() const { return m_tcpServer.serverPort(); }
    // "ws://<address>:<port>" followed by `pathAndQuery`.
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // Upgrades only requests for `path` (the query aside); others are answered 404.
    void requirePath(const QString &path) { m_requiredPath = path.toUtf8(); }
    // Answers every further upgrade request with `status` (0: accept again).
    void refuseUpgrades(int status) { m_refusalStatus = status; }

    // Every upgrade request, accepted or refused, in order.
    const QList<StubHTTPRequest> &upgradeRequests() const { return m_upgradeRequests; }
    int acceptedCount() const { return m_acceptedCount; }
    int openConnectionCount() const;
    const QList<Message> &received() const { return m_received; }
    // QWebSocket::closeCode() of every connection that has ended, in order.
    const QList<QWebSocketProtocol::CloseCode> &closeCodes() const { return m_closeCodes; }
    int pongCount() const { return m_pongCount; }

    void sendText(const QString &text);
    void sendBinary(const QByteArray &data);
    void ping(const QByteArray &payload = {});
    void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal, const QString &reason = {});
    // Drops every connection without a close frame.
    void abortConnections();

private:
    void inspectUpgrade(QTcpSocket *socket);
    void adopt(QWebSocket *socket);
    QList<QWebSocket *> openSockets() const;

    QTcpServer m_tcpServer;
    QWebSocketServer m_webSocketServer;
    QByteArray m_requiredPath;
    int m_refusalStatus = 0;
    QList<StubHTTPRequest> m_upgradeRequests;
    int m_acceptedCount = 0;
    QList<QPointer<QWebSocket>> m_sockets;
    QList<Message> m_received;
    QList<QWebSocketProtocol::CloseCode> m_closeCodes;
    int m_pongCount = 0;
};

} // namespace veltrane::testing
