/*
 * Accepts connections, wraps each in a StubHTTPConnection and answers their requests from one
 * queue shared by all of them, so scripted answers are used up in order of arrival, whichever
 * connection asks. Calls such as release() or streamMore() go to all connections, and each one
 * decides by its own state whether they apply.
 */
#include "tests/support/StubHTTPServer.h"

#include "tests/support/StubHTTPConnection.h"

#include <QSslServer>
#include <QTcpSocket>

namespace veltrane::testing {

StubHTTPServer::StubHTTPServer(const QHostAddress &address, quint16 port)
    : m_server(std::make_unique<QTcpServer>())
{
    listen(address, port);
}

StubHTTPServer::StubHTTPServer(const QHostAddress &address, quint16 port, const QSslConfiguration &tls)
    : m_tls(true)
{
    // Configured through the QSslServer type before it is stored as a plain QTcpServer, and before
    // listening starts, so that the first handshake already has the configuration.
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    m_server = std::move(server);
    listen(address, port);
}

void StubHTTPServer::listen(const QHostAddress &address, quint16 port)
{
    // A TLS connection becomes pending only once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Several connections may be waiting when the signal comes, so the queue is drained.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // The constructor reads bytes that are already there and may call answerFor() before
            // the connection is in m_connections. Numbers start at 1.
            auto *connection = new StubHTTPConnection(
                socket, ++m_connectionCount, [this](Request request) { return answerFor(std::move(request)); }, this);
            connect(connection, &StubHTTPConnection::closedByClient, this, [this](bool midAnswer) {
                if (midAnswer)
                    ++m_abandonedAnswers;
            });
            m_connections.append(connection);
        }
    });
    m_server->listen(address, port);
}

StubHTTPServer::~StubHTTPServer()
{
    // Connections are children: they go with the server, without reporting.
    for (auto *connection : liveConnections())
        connection->disconnect(this);
}

// The path must already be percent-encoded where needed, as strict parsing turns a malformed one
// into an invalid URL.
QUrl StubHTTPServer::url(const QString &pathAndQuery) const
{
    return QUrl((m_tls ? QStringLiteral("https://") : QStringLiteral("http://")) + stubAuthority(address(), port())
            + pathAndQuery,
        QUrl::StrictMode);
}

void StubHTTPServer::enqueue(Answer answer)
{
    m_answers.push_back(std::move(answer));
}

StubHTTPServer::Answer StubHTTPServer::answerFor(Request request)
{
    // Recorded before the queue is checked, so a request that gets the 500 answer is listed too.
    m_requests.append(std::move(request));
    if (m_answers.empty())
        return Answer {500, {}, "no answer scripted"};
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

// Gives a separate list of plain pointers, skipping connections that have been deleted. A closed
// connection is still in it, since closing does not delete the object; hence the isOpen() check in
// openConnectionCount().
QList<StubHTTPConnection *> StubHTTPServer::liveConnections() const
{
    QList<StubHTTPConnection *> live;
    for (const auto &connection : m_connections) {
        if (connection)
            live.append(connection);
    }
    return live;
}

int StubHTTPServer::openConnectionCount() const
{
    int count = 0;
    for (auto *connection : liveConnections())
        count += connection->isOpen() ? 1 : 0;
    return count;
}

void StubHTTPServer::release()
{
    for (auto *connection : liveConnections())
        connection->release();
}

void StubHTTPServer::streamMore(const QByteArray &bytes)
{
    for (auto *connection : liveConnections())
        connection->streamMore(bytes);
}

void StubHTTPServer::finishStreams()
{
    for (auto *connection : liveConnections())
        connection->finishStream();
}

void StubHTTPServer::closeConnections()
{
    for (auto *connection : liveConnections())
        connection->close();
}

} // namespace veltrane::testing
