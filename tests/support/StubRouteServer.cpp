/*
 * Answers requests by their exact target: a scripted answer queued for that target comes first,
 * then the route's body, then 404. Held answers are tracked by connection number in m_heldPaths,
 * which lets a test count or release those of one path. Routes, scripts and recorded requests
 * outlive stop(), so a later listen() goes on with the same state.
 */
#include "tests/support/StubRouteServer.h"

#include "tests/support/SentinelRequest.h"
#include "tests/support/StubHTTPConnection.h"

#include <gtest/gtest.h>

#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace veltrane::testing {

StubRouteServer::StubRouteServer(const QHostAddress &address, quint16 port)
    : m_address(address)
    , m_port(port)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // A connection's number is its index plus one, and connectionsHolding() turns it back
            // into an index. Entries must therefore never be removed from m_connections, even when
            // their connection has ended.
            m_connections.append(new StubHTTPConnection(
                socket, int(m_connections.size()) + 1,
                [this](StubHTTPRequest request) { return answerFor(std::move(request)); }, this));
        }
    });
    listen();
}

StubRouteServer::~StubRouteServer() = default;

bool StubRouteServer::listen()
{
    if (!m_server.listen(m_address, m_port))
        return false;
    // Keeps the port the system picked, so that listening again after stop() uses the same one and
    // endpoint() stays valid.
    m_port = m_server.serverPort();
    return true;
}

void StubRouteServer::stop()
{
    m_server.close();
    for (const auto &connection : m_connections) {
        if (connection)
            connection->close();
    }
    // The closed connections have dropped their pending answers, so there is nothing left to
    // release.
    m_heldPaths.clear();
}

QString StubRouteServer::endpoint() const
{
    return u"http://"_s + stubAuthority(m_address, m_port);
}

void StubRouteServer::setBody(const QByteArray &path, QByteArray body)
{
    m_routes.insert(path, [body = std::move(body)] { return body; });
}

void StubRouteServer::setBodyMaker(const QByteArray &path, std::function<QByteArray()> makeBody)
{
    m_routes.insert(path, std::move(makeBody));
}

QByteArray StubRouteServer::body(const QByteArray &path) const
{
    const auto route = m_routes.constFind(path);
    // The maker runs on each call, so two calls may give different bodies.
    return route == m_routes.constEnd() ? QByteArray() : (*route)();
}

void StubRouteServer::hold(const QByteArray &path)
{
    hold(path, body(path));
}

void StubRouteServer::hold(const QByteArray &path, const QByteArray &body)
{
    script(path, StubHTTPAnswer::held(StubHTTPAnswer::json(body)));
}

QList<QPointer<StubHTTPConnection>> StubRouteServer::connectionsHolding(const QByteArray *path) const
{
    QList<QPointer<StubHTTPConnection>> holding;
    for (auto it = m_heldPaths.constBegin(); it != m_heldPaths.constEnd(); ++it) {
        const QPointer<StubHTTPConnection> connection = m_connections.value(it.key() - 1);
        // An entry may outlast its answer, for instance when the client hung up while waiting, so
        // the connection must still be open and busy to count. A null path matches all paths.
        if (connection && connection->isOpen() && connection->isBusy() && (!path || it.value() == *path))
            holding.append(connection);
    }
    return holding;
}

void StubRouteServer::releaseHolding(const QByteArray *path)
{
    // Gathered first, because it is read from m_heldPaths, which the next line trims. The trimming
    // also drops entries of clients that have gone.
    const auto holding = connectionsHolding(path);
    m_heldPaths.removeIf([path](const auto &entry) { return !path || entry.value() == *path; });
    for (const auto &connection : holding) {
        if (connection)
            connection->release();
    }
}

void StubRouteServer::release()
{
    releaseHolding(nullptr);
}

void StubRouteServer::release(const QByteArray &path)
{
    releaseHolding(&path);
}

int StubRouteServer::heldCount(const QByteArray &path) const
{
    return int(connectionsHolding(&path).size());
}

QList<QByteArray> StubRouteServer::paths() const
{
    QList<QByteArray> paths;
    for (const StubHTTPRequest &request : m_requests)
        paths.append(request.target);
    return paths;
}

QList<QByteArray> StubRouteServer::pathsBeforeASentinel()
{
    EXPECT_TRUE(sentinelAnswered(QUrl(endpoint())));
    // Replaces the record itself, so later calls of paths() and count() work on the filtered list
    // too.
    m_requests = withoutSentinels(m_requests);
    return paths();
}

int StubRouteServer::count(const QByteArray &path) const
{
    return int(paths().count(path));
}

StubHTTPAnswer StubRouteServer::answerFor(StubHTTPRequest request)
{
    // Stored as a copy, since the target and connection number are still needed below.
    m_requests.append(request);
    auto scripted = m_scripts.find(request.target);
    // Scripts apply to any method, unlike routes, which answer only GET.
    if (scripted != m_scripts.end() && !scripted->empty()) {
        StubHTTPAnswer answer = std::move(scripted->front());
        scripted->pop_front();
        // One number per connection is enough as the key, because a connection asks for no further
        // answer while one is held.
        if (answer.delivery == StubHTTPAnswer::Delivery::held)
            m_heldPaths.insert(request.connection, request.target);
        return answer;
    }
    // The query is part of the target: a route "/a" does not answer "/a?x=1".
    if (request.method != "GET" || !m_routes.contains(request.target))
        return StubHTTPAnswer {404, {}, "not found"};
    return StubHTTPAnswer::json(body(request.target));
}

} // namespace veltrane::testing
