#pragma once

#include "tests/support/StubHTTPRecords.h"
#include "tests/support/StubWebSocketServer.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <deque>

namespace veltrane::testing {

class StubHTTPConnection;

// A Capacitimer server for connection tests: its HTTP API on one port and its WebSocket on
// another, both on `address`.
//   GET /api/settings       the settings body, by default {"timerDirection":"countdown"}
//   GET /api/timer          the timer body, by default {"timeRemaining":300,"isRunning":true,"isPaused":false}
//   GET /api/server/status  the status body, by default {"wsPort":<webSocket().port()>}
// Any other path or method is 404. A test may replace a route's body or script its next answers
// (status codes, held or dropped answers); every request is recorded. The WebSocket accepts any
// path; pushTimer() and pushSettings() send what the real server sends when its state changes.
// stop() ends the HTTP side only (listener and connections); listen() brings it back on the same
// port. The WebSocket side is driven through webSocket() (close, abortConnections, refuseUpgrades).
class CapacitimerStandIn final : public QObject {
    Q_OBJECT

public:
    static constexpr const char *settingsPath = "/api/settings";
    static constexpr const char *timerPath = "/api/timer";
    static constexpr const char *statusPath = "/api/server/status";

    // Port 0 picks a free port for that side.
    explicit CapacitimerStandIn(const QHostAddress &address, quint16 httpPort = 0, quint16 webSocketPort = 0);
    ~CapacitimerStandIn() override;

    bool listen();
    void stop();
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_port; }
    // "http://<address>:<port>" (the address in brackets for IPv6): the source's endpoint.
    QString endpoint() const;

    StubWebSocketServer &webSocket() { return m_webSocket; }
    quint16 webSocketPort() const { return m_webSocket.port(); }

    // The body every later request of `path` gets with status 200.
    void setBody(const QByteArray &path, QByteArray body) { m_bodies.insert(path, std::move(body)); }
    void setBody(const QByteArray &path, const QJsonObject &body);
    // The body `path` answers with now (the status's default included).
    QByteArray body(const QByteArray &path) const;

    // The next request of `path` gets `answer` instead (answers queue up per path).
    void script(const QByteArray &path, StubHTTPAnswer answer) { m_scripts[path].push_back(std::move(answer)); }
    // The next request of `path` gets the route's current body (or `body`, when given) with
    // status 200, but only once released: the body is fixed now, so a push before the release
    // makes it the older object.
    void hold(const QByteArray &path);
    void hold(const QByteArray &path, const QByteArray &body);
    // Sends the held answers: all of them, or those of one path.
    void release();
    void release(const QByteArray &path);
    // Requests of `path` whose held answer has not been released yet.
    int heldCount(const QByteArray &path) const;

    // {"type":"timer-update","data":timer} to every open WebSocket; later GETs of the timer
    // route answer with it too, as the real server's would.
    void pushTimer(const QJsonObject &timer);
    // {"type":"settings-update","data":settings}, likewise with the settings route.
    void pushSettings(const QJsonObject &settings);
    // Any message as given.
    void push(const QJsonObject &message);
    void push(const QByteArray &text);

    // A timer object as the server writes it.
    static QJsonObject timer(double remaining, bool running, bool paused);

    const QList<StubHTTPRequest> &requests() const { return m_requests; }
    // The request targets in order.
    QList<QByteArray> paths() const;
    int count(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }

private:
    StubHTTPAnswer answerFor(StubHTTPRequest request);
    QList<QPointer<StubHTTPConnection>> connectionsHolding(const QByteArray *path) const;

    QHostAddress m_address;
    quint16 m_port;
    QTcpServer m_server;
    StubWebSocketServer m_webSocket;
    QList<QPointer<StubHTTPConnection>> m_connections;
    QHash<QByteArray, QByteArray> m_bodies;
    QHash<QByteArray, std::deque<StubHTTPAnswer>> m_scripts;
    // The path whose held answer each connection (by its number) is waiting to send.
    QHash<int, QByteArray> m_heldPaths;
    QList<StubHTTPRequest> m_requests;
};

} // namespace veltrane::testing
