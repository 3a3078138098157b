/*
 * Drives a room server from the tests: it builds the addresses a reader connects to and sends
 * commands that create a room, change its state or act on its sockets. The public commands end in
 * call(), which makes one HTTP request, runs the event loop until the reply finishes and turns a
 * failure into an empty optional. They share the base address read from the environment at
 * construction; while it is empty, call() sends nothing.
 */
#include "tests/readers/StagetimerStandIn.h"

#include "tests/support/StubEvents.h"

#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace veltrane::testing {

StagetimerStandIn::StagetimerStandIn()
    : m_base(qEnvironmentVariable("VELTRANE_STAGETIMER_STANDIN"))
{
    while (m_base.endsWith(u'/'))
        m_base.chop(1);
    // An http_proxy variable would otherwise catch the test addresses.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

QString StagetimerStandIn::unavailableMessage()
{
    return u"the Stagetimer stand-in is not running: run the tests through scripts/run-tests.sh "
           "or tests/with-standins.sh"_s;
}

QString StagetimerStandIn::endpoint() const
{
    return m_base + u"/api/v1"_s;
}

QString StagetimerStandIn::socketURL() const
{
    QString url = endpoint() + u"/socket.io/?EIO=4&transport=websocket"_s;
    if (url.startsWith(u"http"_s))
        url.replace(0, 4, u"ws"_s); // http → ws, https → wss
    return url;
}

QString StagetimerStandIn::uniqueRoomID()
{
    return u"room-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool StagetimerStandIn::createRoom(const QString &room, const QString &key, const QJsonArray &timers,
    const QJsonObject &status, const QJsonArray &links, const QJsonObject &fail)
{
    const QJsonObject body {{u"room"_s, room}, {u"key"_s, key}, {u"timers"_s, timers}, {u"status"_s, status},
        {u"links"_s, links}, {u"fail"_s, fail}};
    // True means that a JSON object came back with status 200; what the object holds is not looked
    // at.
    return call("POST", u"/control/rooms"_s, body).has_value();
}

bool StagetimerStandIn::updateState(const QString &room, const QJsonObject &state)
{
    return call("POST", roomPath(room, u"state"_s), state).has_value();
}

std::optional<int> StagetimerStandIn::emit(const QString &room, const QString &event, const QJsonValue &payload)
{
    return socketsAfter(room, u"emit"_s, {{u"event"_s, event}, {u"payload"_s, payload}});
}

std::optional<int> StagetimerStandIn::socketsAfter(const QString &room, const QString &action, const QJsonObject &body)
{
    const auto answer = call("POST", roomPath(room, action), body);
    // toInt() would turn a missing or non-numeric count into 0, so the type is checked first and
    // "no sockets" stays distinct from a failed call.
    if (!answer || !answer->value(u"sockets"_s).isDouble())
        return std::nullopt;
    return answer->value(u"sockets"_s).toInt();
}

std::optional<int> StagetimerStandIn::ping(const QString &room)
{
    return socketsAfter(room, u"ping"_s);
}

std::optional<int> StagetimerStandIn::disconnect(const QString &room)
{
    return socketsAfter(room, u"disconnect"_s);
}

QJsonObject StagetimerStandIn::counters(const QString &room)
{
    return call("GET", roomPath(room)).value_or(QJsonObject());
}

QString StagetimerStandIn::roomPath(const QString &room, const QString &action)
{
    // A slash in the room must not split the path: "a/b" becomes "a%2Fb". call() parses the path
    // as already encoded, so the percent sign is not encoded again.
    QString path = u"/control/rooms/"_s + QString::fromLatin1(QUrl::toPercentEncoding(room));
    if (!action.isEmpty())
        path += u'/' + action;
    return path;
}

std::optional<QJsonObject> StagetimerStandIn::call(
    const QByteArray &method, const QString &path, const QJsonObject &body)
{
    if (!isAvailable())
        return std::nullopt;
    QNetworkRequest request(QUrl::fromEncoded((m_base + path).toUtf8(), QUrl::StrictMode));
    // A redirect is not followed, so its own status reaches the check for 200 below and fails it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    const QByteArray bytes = method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QPointer<QNetworkReply> reply = m_network.sendCustomRequest(request, method, bytes);
    // The reply may be destroyed while the event loop runs; the QPointer then turns null and ends
    // the wait.
    const bool finished = processEventsUntil([&reply] { return !reply || reply->isFinished(); });
    if (!reply)
        return std::nullopt;
    // Deletion waits for the event loop, so the reply can still be aborted or read below.
    reply->deleteLater();
    if (!finished) {
        reply->abort();
        return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace veltrane::testing
