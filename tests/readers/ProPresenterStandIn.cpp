#include "tests/readers/ProPresenterStandIn.h"

#include "tests/support/StubHTTPConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace veltrane::testing {

ProPresenterStandIn::ProPresenterStandIn(const QHostAddress &address, quint16 port)
    : m_address(address)
    , m_port(port)
{
    m_bodies.insert(timersPath, fixture(u"timers.json"_s));
    m_bodies.insert(currentPath, fixture(u"timers-current.json"_s));
    m_bodies.insert(versionPath, fixture(u"version.json"_s));
    m_bodies.insert(videoPath, fixture(u"video_countdown.json"_s));
    m_bodies.insert(transportPath, fixture(u"transport.json"_s));
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_connections.append(new StubHTTPConnection(
                socket, int(m_connections.size()) + 1,
                [this](StubHTTPRequest request) { return answerFor(std::move(request)); }, this));
        }
    });
    listen();
}

ProPresenterStandIn::~ProPresenterStandIn() = default;

bool ProPresenterStandIn::listen()
{
    if (!m_server.listen(m_address, m_port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void ProPresenterStandIn::stop()
{
    m_server.close();
    for (const auto &connection : m_connections) {
        if (connection)
            connection->close();
    }
}

QString ProPresenterStandIn::endpoint() const
{
    return u"http://%1:%2"_s.arg(m_address.toString()).arg(m_port);
}

void ProPresenterStandIn::release()
{
    for (const auto &connection : m_connections) {
        if (connection)
            connection->release();
    }
}

QList<QByteArray> ProPresenterStandIn::paths() const
{
    QList<QByteArray> paths;
    for (const StubHTTPRequest &request : m_requests)
        paths.append(request.target);
    return paths;
}

int ProPresenterStandIn::count(const QByteArray &path) const
{
    return int(paths().count(path));
}

QByteArray ProPresenterStandIn::fixture(const QString &name)
{
    // Beside this source file; the build passes absolute source paths.
    const QDir folder = QFileInfo(QString::fromUtf8(__FILE__)).dir();
    QFile file(folder.filePath(u"fixtures/propresenter/"_s + name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return file.readAll();
}

StubHTTPAnswer ProPresenterStandIn::answerFor(StubHTTPRequest request)
{
    m_requests.append(request);
    auto scripted = m_scripts.find(request.target);
    if (scripted != m_scripts.end() && !scripted->empty()) {
        StubHTTPAnswer answer = std::move(scripted->front());
        scripted->pop_front();
        return answer;
    }
    const auto body = m_bodies.constFind(request.target);
    if (request.method != "GET" || body == m_bodies.constEnd())
        return StubHTTPAnswer {404, {}, "not found"};
    return StubHTTPAnswer {200, {{"Content-Type", "application/json"}}, *body};
}

} // namespace veltrane::testing
