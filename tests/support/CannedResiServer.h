#pragma once

#include "resi/ResiStudioService.h"
#include "tests/support/StubHTTPRecords.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QString>

#include <deque>
#include <memory>

namespace veltrane::testing {

class StubHTTPConnection;

// Resi Studio over https inside the test network namespace: the central API host on
// 192.168.77.7:443 and the OAuth host on 192.168.77.8:443, with a certificate from the test CA
// (tests/support/TestCertificates.h). It answers the login (a secure "livingas1" cookie and a
// "refreshToken"), the token request (a three-piece token whose claim names `customerID`), the
// current user and the customer's venue-decoder list; other routes are added with setBody. A
// test may script a route's next answers instead (a 302, a 429, an oversized body). Requests of
// both hosts are recorded in order, each with the host it reached.
class CannedResiServer final : public QObject {
    Q_OBJECT

public:
    static constexpr QStringView centralAddress = u"192.168.77.7";
    static constexpr QStringView oauthAddress = u"192.168.77.8";
    static constexpr QStringView customerID = u"6f0b0a9e-2c4d-4b8e-9a51-3d7c2e1f0a42";
    static constexpr QStringView organizationName = u"Grace Chapel";
    static constexpr QStringView loginToken = u"login-cookie-value";
    static constexpr QStringView refreshToken = u"refresh-cookie-value";

    struct Request {
        QString host;
        StubHTTPRequest request;
    };

    CannedResiServer();
    ~CannedResiServer() override;

    // False outside the test network namespace (port 443 on the test addresses).
    bool isListening() const;
    // The hosts of this server, for a transport under test.
    static ResiStudioService service();
    // The access token the token route hands out.
    static QString accessToken();

    // What GET or POST of `target` (path and query, as sent) on `host` answers with status 200.
    void setBody(const QString &host, const QByteArray &method, const QByteArray &target, QByteArray body);
    // The next request of `target` on `host` gets `answer` instead (answers queue up).
    void script(const QString &host, const QByteArray &target, StubHTTPAnswer answer);

    const QList<Request> &requests() const { return m_requests; }
    int count(const QByteArray &target) const;

private:
    struct Listener {
        QString host;
        std::unique_ptr<QSslServer> server;
    };
    struct Route {
        StubHeaders headers;
        QByteArray body;
    };

    void listen(const QString &host);
    StubHTTPAnswer answerFor(const QString &host, StubHTTPRequest request);
    static QByteArray key(const QString &host, const QByteArray &method, const QByteArray &target);

    std::vector<Listener> m_listeners;
    QList<QPointer<StubHTTPConnection>> m_connections;
    QHash<QByteArray, Route> m_routes;
    QHash<QByteArray, std::deque<StubHTTPAnswer>> m_scripts;
    QList<Request> m_requests;
};

} // namespace veltrane::testing
