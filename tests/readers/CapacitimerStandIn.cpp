#include "tests/readers/CapacitimerStandIn.h"

#include "tests/support/StubHTTPConnection.h"

#include <QJsonDocument>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace veltrane::testing {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

CapacitimerStandIn::CapacitimerStandIn(const QHostAddress &address, quint16 httpPort, quint16 webSocketPort)
    : m_address(address)
    , m_port(httpPort)
    , m_webSocket(address, webSocketPort)
{
    setBody(settingsPath, QJsonObject {{u"timerDirection"_s, u"countdown"_s}});
    setBody(timerPath, timer(300, true, false));
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_connections.append(new StubHTTPConnection(
                socket, int(m_connections.size()) + 1,
                [this](StubHTTPRequest request) { return answerFor(std::move(request)); }, this));
        }
    });
    listen();
}

CapacitimerStandIn::~CapacitimerStandIn() = default;

bool CapacitimerStandIn::listen()
{
    if (!m_server.listen(m_address, m_port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void CapacitimerStandIn::stop()
{
    m_server.close();
    for (const auto &connection : m_connections) {
        if (connection)
            connection->close();
    }
    m_heldPaths.clear();
}

QString CapacitimerStandIn::endpoint() const
{
    const QString host = m_address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + m_address.toString() + u']'
                                                                               : m_address.toString();
    return u"http://%1:%2"_s.arg(host).arg(m_port);
}

void CapacitimerStandIn::setBody(const QByteArray &path, const QJsonObject &body)
{
    setBody(path, compact(body));
}

QByteArray CapacitimerStandIn::body(const QByteArray &path) const
{
    if (const auto given = m_bodies.constFind(path); given != m_bodies.constEnd())
        return *given;
    // The WebSocket's port is only known once it listens, so the default status is made late.
    if (path == statusPath)
        return compact(QJsonObject {{u"wsPort"_s, int(m_webSocket.port())}});
    return {};
}

void CapacitimerStandIn::hold(const QByteArray &path)
{
    hold(path, body(path));
}

void CapacitimerStandIn::hold(const QByteArray &path, const QByteArray &body)
{
    script(path, StubHTTPAnswer::held(StubHTTPAnswer {200, {{"Content-Type", "application/json"}}, body}));
}

QList<QPointer<StubHTTPConnection>> CapacitimerStandIn::connectionsHolding(const QByteArray *path) const
{
    QList<QPointer<StubHTTPConnection>> holding;
    for (auto it = m_heldPaths.constBegin(); it != m_heldPaths.constEnd(); ++it) {
        const QPointer<StubHTTPConnection> connection = m_connections.value(it.key() - 1);
        if (connection && connection->isOpen() && connection->isBusy() && (!path || it.value() == *path))
            holding.append(connection);
    }
    return holding;
}

void CapacitimerStandIn::release()
{
    const auto holding = connectionsHolding(nullptr);
    m_heldPaths.clear();
    for (const auto &connection : holding) {
        if (connection)
            connection->release();
    }
}

void CapacitimerStandIn::release(const QByteArray &path)
{
    const auto holding = connectionsHolding(&path);
    m_heldPaths.removeIf([&path](const auto &entry) { return entry.value() == path; });
    for (const auto &connection : holding) {
        if (connection)
            connection->release();
    }
}

int CapacitimerStandIn::heldCount(const QByteArray &path) const
{
    return int(connectionsHolding(&path).size());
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

void CapacitimerStandIn::push(const QByteArray &text)
{
    m_webSocket.sendText(QString::fromUtf8(text));
}

QJsonObject CapacitimerStandIn::timer(double remaining, bool running, bool paused)
{
    return {{u"timeRemaining"_s, remaining}, {u"isRunning"_s, running}, {u"isPaused"_s, paused}};
}

QList<QByteArray> CapacitimerStandIn::paths() const
{
    QList<QByteArray> paths;
    for (const StubHTTPRequest &request : m_requests)
        paths.append(request.target);
    return paths;
}

int CapacitimerStandIn::count(const QByteArray &path) const
{
    return int(paths().count(path));
}

StubHTTPAnswer CapacitimerStandIn::answerFor(StubHTTPRequest request)
{
    m_requests.append(request);
    auto scripted = m_scripts.find(request.target);
    if (scripted != m_scripts.end() && !scripted->empty()) {
        StubHTTPAnswer answer = std::move(scripted->front());
        scripted->pop_front();
        if (answer.delivery == StubHTTPAnswer::Delivery::held)
            m_heldPaths.insert(request.connection, request.target);
        return answer;
    }
    const bool known = request.target == settingsPath || request.target == timerPath || request.target == statusPath
        || m_bodies.contains(request.target);
    if (request.method != "GET" || !known)
        return StubHTTPAnswer {404, {}, "not found"};
    return StubHTTPAnswer {200, {{"Content-Type", "application/json"}}, body(request.target)};
}

} // namespace veltrane::testing
