#pragma once

// Timer sources as the source verifier meets them: the answers the identification rules accept,
// recorded from the real servers, served by StubRouteServer routes, and a CueTimer TCP feed that
// acts by itself on every connection.
#include "platform/Json.h"
#include "tests/support/StubRouteServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace veltrane::testing {

inline const QByteArray ontimeVersion = R"({"payload":"3.8.0"})";
inline const QByteArray ontimePoll = R"({"payload":{"timer":{"current":61000,"playback":"play","elapsed":1000,)"
                                     R"("duration":62000},"eventNow":null}})";
inline const QByteArray stagetimerRoot = R"({"ok":true,"message":"This is the stagetimer.io Web API v1","data":{},)"
                                         R"("routes":["/get_room","/start","/stop","/next"]})";
inline const QByteArray capacitimerStatus = R"({"initialized":true,"serverFailed":false,"mdnsPublished":true,)"
                                            R"("mdnsName":"Capacitimer Hall","port":80,"wsPort":3001})";
inline const QByteArray capacitimerTimer = R"({"timeRemaining":120.5,"isRunning":true,"isPaused":false})";
inline const QByteArray capacitimerSettings = R"({"timerDirection":"countdown"})";
inline const QByteArray cueTimerFrame = R"({"listGUID":"3C4D5E6F-7081-4C2D-9E3F-4A5B6C7D8E9F","Pause":false,)"
                                        R"("Clock":0,"timers":{},"h":0,"m":"5","s":30})";
inline const QString cueTimerDetail = QStringLiteral("CueTimer \u00B7 live TCP feedback");

inline const QByteArray companionManifest = "/manifest.json";
inline const QByteArray companionCustom = "/api/custom-variable/veltrane_countdown/value";
inline const QByteArray companionConnections = "/api/connections";

inline void serveOntime(StubRouteServer &server)
{
    server.setBody("/api/version", ontimeVersion);
    server.setBody("/api/poll", ontimePoll);
}

// An Ontime whose poll fails after its version answered.
inline void serveOntimeFailingPoll(StubRouteServer &server)
{
    server.setBody("/api/version", ontimeVersion);
    server.script("/api/poll", StubHTTPAnswer {500, {}, {}});
}

// Stagetimer's desktop server, with its API only below "/api/v1".
inline void serveStagetimer(StubRouteServer &server)
{
    server.setBody("/api/v1/", stagetimerRoot);
}

inline void serveCapacitimer(StubRouteServer &server)
{
    server.setBody("/api/server/status", capacitimerStatus);
    server.setBody("/api/timer", capacitimerTimer);
    server.setBody("/api/settings", capacitimerSettings);
}

// A Companion whose custom countdown reads `custom` (none when empty) and with one Ninja timer
// connection per value of `ninja`, named "Timer 1", "Timer 2" and so on.
inline void serveCompanion(StubRouteServer &server, const QByteArray &custom, const QList<QByteArray> &ninja = {})
{
    server.setBody(companionManifest, R"({"name":"Bitfocus Companion","short_name":"Companion"})");
    server.setBody(companionCustom, custom);
    QJsonArray connections;
    for (qsizetype n = 0; n < ninja.size(); ++n) {
        const QString label = QStringLiteral("Timer %1").arg(n + 1);
        connections.append(
            QJsonObject {{QStringLiteral("id"), QStringLiteral("c%1").arg(n + 1)}, {QStringLiteral("label"), label},
                {QStringLiteral("moduleId"), QStringLiteral("ninja-timer")}, {QStringLiteral("enabled"), true},
                {QStringLiteral("status"), QJsonObject {{QStringLiteral("level"), QStringLiteral("ok")}}}});
        server.setBody("/api/variable/Timer%20" + QByteArray::number(n + 1) + "/remaining/value", ninja[n]);
    }
    server.setBody(companionConnections, json::write(connections));
}

// A CueTimer TCP feed that answers every connection by itself, as the real one does.
class CannedCueTimer final {
public:
    enum class Behaviour {
        // A frame that identifies nothing, then a valid one, the bytes split over two writes.
        splitFrame,
        // Accepts and never sends.
        silent,
        // A valid frame, then the end of the stream.
        closesAfterFrame,
    };

    CannedCueTimer(const QHostAddress &address, quint16 port, Behaviour behaviour)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, behaviour] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                answer(socket, behaviour);
            }
        });
        m_server.listen(address, port);
    }

    bool isListening() const { return m_server.isListening(); }
    int connectionCount() const { return m_connections; }

private:
    static void answer(QTcpSocket *socket, Behaviour behaviour)
    {
        const QByteArray frame = cueTimerFrame + '$';
        switch (behaviour) {
        case Behaviour::splitFrame: {
            const QByteArray bytes = "{\"no\":\"cue\"}$" + frame;
            socket->write(bytes.first(bytes.size() - 20));
            // The rest in a later segment.
            QTimer::singleShot(5, socket, [socket, rest = bytes.last(20)] { socket->write(rest); });
            break;
        }
        case Behaviour::silent:
            break;
        case Behaviour::closesAfterFrame:
            socket->write(frame);
            socket->disconnectFromHost();
            break;
        }
    }

    QTcpServer m_server;
    int m_connections = 0;
};

} // namespace veltrane::testing
