#pragma once

#include "tests/support/StubHTTPRecords.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <deque>
#include <functional>

namespace veltrane::testing {

class StubHTTPConnection;

// An HTTP server for stand-ins of a peer's JSON API: each route (a request target) answers GET
// with its body and status 200; any other path or method is 404. A test may replace a route's
// body or script its next answers (status codes, held or dropped answers); every request is
// recorded. It listens from construction; stop() closes the listener and every connection, and
// listen() again brings it back on the same port.
class StubRouteServer : public QObject {
    Q_OBJECT

public:
    // Port 0 picks a free port.
    explicit StubRouteServer(const QHostAddress &address, quint16 port = 0);
    ~StubRouteServer() override;

    bool listen();
    void stop();
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_port; }
    // Connections accepted so far, those that never sent a request included.
    int connectionCount() const { return int(m_connections.size()); }
    // "http://<address>:<port>" (the address in brackets for IPv6).
    QString endpoint() const;

    // The body every later request of `path` gets with status 200.
    void setBody(const QByteArray &path, QByteArray body);
    // Like setBody, but the body is made at each request (a value known only later).
    void setBodyMaker(const QByteArray &path, std::function<QByteArray()> makeBody);
    // The body `path` answers with now; empty for an unknown path.
    QByteArray body(const QByteArray &path) const;

    // The next request of `path` gets `answer` instead (answers queue up per path).
    void script(const QByteArray &path, StubHTTPAnswer answer) { m_scripts[path].push_back(std::move(answer)); }
    // The next request of `path` gets the route's current body (or `body`, when given) with
    // status 200, but only once released: the body is fixed now, so a change of the route
    // before the release does not reach that answer.
    void hold(const QByteArray &path);
    void hold(const QByteArray &path, const QByteArray &body);
    // Sends the held answers: all of them, or those of one path.
    void release();
    void release(const QByteArray &path);
    // Requests of `path` whose held answer has not been released yet.
    int heldCount(const QByteArray &path) const;

    const QList<StubHTTPRequest> &requests() const { return m_requests; }
    // The request targets in order.
    QList<QByteArray> paths() const;
    int count(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }
    // The paths requested by the time a sentinel of the test's own is answered (see
    // sentinelAnswered); the sentinel is left out of the record.
    QList<QByteArray> pathsBeforeASentinel();

private:
    StubHTTPAnswer answerFor(StubHTTPRequest request);
    QList<QPointer<StubHTTPConnection>> connectionsHolding(const QByteArray *path) const;
    void releaseHolding(const QByteArray *path);

    QHostAddress m_address;
    quint16 m_port;
    QTcpServer m_server;
    QList<QPointer<StubHTTPConnection>> m_connections;
    QHash<QByteArray, std::function<QByteArray()>> m_routes;
    QHash<QByteArray, std::deque<StubHTTPAnswer>> m_scripts;
    // The path whose held answer each connection (by its number) is waiting to send.
    QHash<int, QByteArray> m_heldPaths;
    QList<StubHTTPRequest> m_requests;
};

} // namespace veltrane::testing
