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

namespace veltrane::testing {

class StubHTTPConnection;

// The five read-only paths of ProPresenter's Network API that the timer reader uses, answered
// from the fixture files in tests/readers/fixtures/propresenter:
//   /v1/timers, /v1/timers/current, /version, /v1/timer/video_countdown,
//   /v1/transport/presentation/current
// Any other path is 404. A test may replace a path's body or script its next answers; every
// request's path is recorded. stop() closes the listener and every connection; listen() again on
// the same port brings it back.
class ProPresenterStandIn final : public QObject {
    Q_OBJECT

public:
    static constexpr const char *timersPath = "/v1/timers";
    static constexpr const char *currentPath = "/v1/timers/current";
    static constexpr const char *versionPath = "/version";
    static constexpr const char *videoPath = "/v1/timer/video_countdown";
    static constexpr const char *transportPath = "/v1/transport/presentation/current";

    explicit ProPresenterStandIn(const QHostAddress &address, quint16 port = 0);
    ~ProPresenterStandIn() override;

    bool listen();
    void stop();
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_port; }
    // "http://<address>:<port>"
    QString endpoint() const;

    // The body every later request of `path` gets with status 200.
    void setBody(const QByteArray &path, QByteArray body) { m_bodies.insert(path, std::move(body)); }
    // The next request of `path` gets `answer` instead (answers queue up per path).
    void script(const QByteArray &path, StubHTTPAnswer answer) { m_scripts[path].push_back(std::move(answer)); }
    // Sends held answers.
    void release();

    QList<QByteArray> paths() const;
    int count(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }

    // A fixture file's bytes ("timers.json").
    static QByteArray fixture(const QString &name);

private:
    StubHTTPAnswer answerFor(StubHTTPRequest request);

    QHostAddress m_address;
    quint16 m_port;
    QTcpServer m_server;
    QList<QPointer<StubHTTPConnection>> m_connections;
    QHash<QByteArray, QByteArray> m_bodies;
    QHash<QByteArray, std::deque<StubHTTPAnswer>> m_scripts;
    QList<StubHTTPRequest> m_requests;
};

} // namespace veltrane::testing
