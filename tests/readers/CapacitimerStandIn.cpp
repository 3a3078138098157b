/*
 * Answers the three HTTP routes with JSON bodies and sends state changes over a WebSocket. A push
 * stores the new body before it sends the message, so a GET that follows agrees with what the
 * socket said.
 */
#include "tests/readers/CapacitimerStandIn.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace veltrane::testing {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

CapacitimerStandIn::CapacitimerStandIn(const QHostAddress &address, quint16 httpPort, quint16 webSocketPort)
    : StubRouteServer(address, httpPort)
    , m_webSocket(address, webSocketPort)
{
    setBody(settingsPath, QJsonObject {{u"timerDirection"_s, u"countdown"_s}});
    setBody(timerPath, timer(300, true, false));
    // The WebSocket's port is only known once it listens, so the default status is made late.
    setBodyMaker(statusPath, [this] { return compact(QJsonObject {{u"wsPort"_s, int(m_webSocket.port())}}); });
}

void CapacitimerStandIn::setBody(const QByteArray &path, const QJsonObject &body)
{
    // The compacted bytes select the base class's overload, so this does not call itself.
    setBody(path, compact(body));
}

void CapacitimerStandIn::pushTimer(const QJsonObject &timer)
{
    setBody(timerPath, timer);
    push(QJsonObject {{u"type"_s, u"timer-update"_s}, {u"data"_s, timer}});
}

void CapacitimerStandIn::pushSettings(const QJsonObject &settings)
{
    setBody(settingsPath, settings);
    push(QJsonObject {{u"type"_s, u"settings-update"_s}, {u"data"_s, settings}});
}

void CapacitimerStandIn::push(const QJsonObject &message)
{
    push(compact(message));
}

// The text is not checked, so a test can send messages that are incomplete or of the wrong shape.
// Bytes that are not valid UTF-8 do not survive the conversion to QString.
void CapacitimerStandIn::push(const QByteArray &text)
{
    m_webSocket.sendText(QString::fromUtf8(text));
}

QJsonObject CapacitimerStandIn::timer(double remaining, bool running, bool paused)
{
    return {{u"timeRemaining"_s, remaining}, {u"isRunning"_s, running}, {u"isPaused"_s, paused}};
}

} // namespace veltrane::testing
