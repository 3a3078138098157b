#pragma once

#include "tests/support/StubRouteServer.h"
#include "tests/support/StubWebSocketServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>

namespace veltrane::testing {

// A Capacitimer server for connection tests: its HTTP API on one port and its WebSocket on
// another, both on `address`.
//   GET /api/settings       the settings body, by default {"timerDirection":"countdown"}
//   GET /api/timer          the timer body, by default {"timeRemaining":300,"isRunning":true,"isPaused":false}
//   GET /api/server/status  the status body, by default {"wsPort":<webSocket().port()>}
// Any other path or method is 404. Bodies, scripted and held answers and the request log are
// StubRouteServer's. The WebSocket accepts any path; pushTimer() and pushSettings() send what the
// real server sends when its state changes. stop() ends the HTTP side only (listener and
// connections); listen() brings it back on the same port. The WebSocket side is driven through
// webSocket() (close, abortConnections, refuseUpgrades).
class CapacitimerStandIn final : public StubRouteServer {
public:
    static constexpr const char *settingsPath = "/api/settings";
    static constexpr const char *timerPath = "/api/timer";
    static constexpr const char *statusPath = "/api/server/status";

    // Port 0 picks a free port for that side.
    explicit CapacitimerStandIn(const QHostAddress &address, quint16 httpPort = 0, quint16 webSocketPort = 0);

    StubWebSocketServer &webSocket() { return m_webSocket; }
    quint16 webSocketPort() const { return m_webSocket.port(); }

    using StubRouteServer::setBody;
    void setBody(const QByteArray &path, const QJsonObject &body);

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

private:
    StubWebSocketServer m_webSocket;
};

} // namespace veltrane::testing
