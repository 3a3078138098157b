/*
 * Takes TCP connections itself, peeks at the upgrade request, then either answers with an HTTP
 * status or hands the socket to QWebSocketServer, which does the real handshake. A socket that
 * passes comes back through newConnection to adopt(), which records its messages, pongs and close
 * code. Sending, pinging and closing act on whatever openSockets() finds at that moment. All of it
 * is driven by signals, so results appear only once the event loop has run.
 */
#include "tests/support/StubWebSocketServer.h"

#include "tests/support/StubHTTPRequestParser.h"

#include <QTcpSocket>

namespace veltrane::testing {

StubWebSocketServer::StubWebSocketServer(const QHostAddress &address, quint16 port)
    : m_webSocketServer(QStringLiteral("stub"), QWebSocketServer::NonSecureMode)
{
    connect(&m_tcpServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_tcpServer.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspectUpgrade(socket); });
            // The request may have arrived before readyRead was connected, and no further signal
            // would come for it.
            inspectUpgrade(socket);
        }
    });
    connect(&m_webSocketServer, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_webSocketServer.nextPendingConnection())
            adopt(socket);
    });
    m_tcpServer.listen(address, port);
}

StubWebSocketServer::~StubWebSocketServer()
{
    // Destroying a socket can still emit signals, and children left to ~QObject die after the
    // members their handlers use, so the handlers are cut first.
    for (QObject *child : children())
        child->disconnect(this);
    // WebSockets first: each may own the TCP socket it was upgraded from, also a child here.
    for (const auto &socket : m_sockets)
        delete socket.data();
}

QUrl StubWebSocketServer::url(const QString &pathAndQuery) const
{
    return QUrl(
        QStringLiteral("ws://") + stubAuthority(m_tcpServer.serverAddress(), port()) + pathAndQuery, QUrl::StrictMode);
}

void StubWebSocketServer::inspectUpgrade(QTcpSocket *socket)
{
    // Peek, so that the WebSocket server can still read the whole handshake itself.
    const QByteArray peeked = socket->peek(socket->bytesAvailable());
    // A head can arrive in pieces: until the blank line is there, the bytes stay buffered and the
    // next readyRead looks at them again from the start.
    const qsizetype headEnd = peeked.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    // Ends the readyRead connection, so a request is inspected once and later WebSocket frames
    // never come here.
    socket->disconnect(this);
    StubHTTPRequest request;
    const bool parsed = StubHTTPRequestParser::parseHead(QByteArrayView(peeked).first(headEnd), request);
    int status = m_refusalStatus;
    // A malformed head gets 400 even while m_refusalStatus is set, and the path counts only when
    // that is 0. With "/live" required, "/live?x=1" passes and "/other" gets 404.
    if (!parsed)
        status = 400;
    else if (status == 0 && !m_requiredPath.isEmpty() && request.target.split('?').first() != m_requiredPath)
        status = 404;
    if (parsed)
        m_upgradeRequests.append(request);
    if (status != 0) {
        socket->write(
            "HTTP/1.1 " + QByteArray::number(status) + " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes after the pending answer is written; abort() would discard it.
        socket->disconnectFromHost();
        return;
    }
    m_webSocketServer.handleConnection(socket);
}

void StubWebSocketServer::adopt(QWebSocket *socket)
{
    socket->setParent(this);
    ++m_acceptedCount;
    m_sockets.append(socket);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        m_received.append({false, text.toUtf8()});
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) {
        m_received.append({true, data});
    });
    connect(socket, &QWebSocket::pong, this, [this] { ++m_pongCount; });
    // The socket is still emitting here, hence deleteLater(). Its entry stays in m_sockets as a
    // null QPointer.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        m_closeCodes.append(socket->closeCode());
        socket->deleteLater();
    });
}

QList<QWebSocket *> StubWebSocketServer::openSockets() const
{
    QList<QWebSocket *> open;
    for (const auto &socket : m_sockets) {
        // Skips deleted sockets, and those closing or closed but not yet deleted.
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            open.append(socket);
    }
    return open;
}

int StubWebSocketServer::openConnectionCount() const
{
    return int(openSockets().size());
}

void StubWebSocketServer::sendText(const QString &text)
{
    for (auto *socket : openSockets())
        socket->sendTextMessage(text);
}

void StubWebSocketServer::sendBinary(const QByteArray &data)
{
    for (auto *socket : openSockets())
        socket->sendBinaryMessage(data);
}

void StubWebSocketServer::ping(const QByteArray &payload)
{
    for (auto *socket : openSockets())
        socket->ping(payload);
}

void StubWebSocketServer::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    for (auto *socket : openSockets())
        socket->close(code, reason);
}

void StubWebSocketServer::abortConnections()
{
    for (auto *socket : openSockets())
        socket->abort();
}

} // namespace veltrane::testing
