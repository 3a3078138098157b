/*
 * Plays both hosts of the service inside a test, over TLS on port 443. The constructor starts one
 * listener per address and fills a table of fixed answers; each accepted socket is wrapped in a
 * StubHTTPConnection whose requests go through answerFor. That records the request, then prefers a
 * scripted answer, then the fixed route, and otherwise sends a 404.
 */
#include "tests/support/CannedResiServer.h"

#include "platform/Json.h"
#include "tests/support/ResiAccessToken.h"
#include "tests/support/StubHTTPConnection.h"
#include "tests/support/TestCertificates.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpSocket>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {

namespace {

const QString serviceDomain = u"resi.test"_s;

} // namespace

CannedResiServer::CannedResiServer()
{
    listen(centralAddress.toString());
    listen(oauthAddress.toString());

    const QString central = centralAddress.toString();
    // Inserted directly because setBody sets only a content type, while the login needs two
    // separate Set-Cookie headers.
    m_routes.insert(key(central, "POST", "/api/v3/login?newToken=true"),
        Route {{{"Content-Type", "application/json"},
                   {"Set-Cookie", "livingas1=" + loginToken.toLatin1() + "; Path=/; Secure; HttpOnly"},
                   {"Set-Cookie", "refreshToken=" + refreshToken.toLatin1() + "; Path=/; Secure; HttpOnly"}},
            "{}"});
    setBody(oauthAddress.toString(), "POST", "/v1/oauth/token",
        json::write(
            QJsonObject {{u"access_token"_s, accessToken()}, {u"expires_in"_s, 3600}, {u"token_type"_s, u"Bearer"_s}}));
    setBody(central, "GET", "/api_v2.svc/users/me",
        json::write(
            QJsonObject {{u"customerId"_s, customerID.toString()}, {u"customerName"_s, organizationName.toString()}}));
    setBody(central, "GET", "/api/v3/customers/" + customerID.toLatin1() + "/venuedecoders",
        json::write(QJsonArray {
            QJsonObject {{u"venue"_s,
                QJsonObject {{u"uuid"_s, u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s}, {u"userName"_s, u"Main Hall"_s}}}},
        }));
}

CannedResiServer::~CannedResiServer()
{
    // Signals to this object are cut before its members go. A QPointer reads null once its
    // connection was deleted, hence the check.
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection)
            connection->disconnect(this);
    }
}

void CannedResiServer::listen(const QString &host)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(testTLSIdentity().serverConfiguration());
    // The lambda keeps this raw pointer, which stays valid when the unique_ptr moves into
    // m_listeners below.
    QSslServer *listening = server.get();
    // A TLS connection becomes pending only once its handshake is done.
    connect(listening, &QTcpServer::pendingConnectionAvailable, this, [this, listening, host] {
        // The size is read before the append, so the first connection gets number 1, and numbering
        // runs on across both hosts.
        while (QTcpSocket *socket = listening->nextPendingConnection()) {
            m_connections.append(new StubHTTPConnection(
                socket, int(m_connections.size()) + 1,
                [this, host](StubHTTPRequest request) { return answerFor(host, std::move(request)); }, this));
        }
    });
    // A failed bind shows up only in isListening(), as the listener is stored either way.
    listening->listen(QHostAddress(host), 443);
    m_listeners.push_back(Listener {host, std::move(server)});
}

bool CannedResiServer::isListening() const
{
    for (const Listener &listener : m_listeners) {
        if (!listener.server->isListening())
            return false;
    }
    return true;
}

ResiStudioService CannedResiServer::service()
{
    return ResiStudioService {
        .centralHost = centralAddress.toString(),
        .oauthHost = oauthAddress.toString(),
        .domain = serviceDomain,
    };
}

QString CannedResiServer::accessToken()
{
    return resiAccessToken(resiCustomerClaims(serviceDomain, customerID.toString()));
}

QByteArray CannedResiServer::key(const QString &host, const QByteArray &method, const QByteArray &target)
{
    return host.toLatin1() + ' ' + method + ' ' + target;
}

void CannedResiServer::setBody(const QString &host, const QByteArray &method, const QByteArray &target, QByteArray body)
{
    // Replaces an earlier route with the same key, including those set by the constructor.
    m_routes.insert(key(host, method, target), Route {{{"Content-Type", "application/json"}}, std::move(body)});
}

void CannedResiServer::script(const QString &host, const QByteArray &target, StubHTTPAnswer answer)
{
    // This key has no method, so whichever request for the target comes next, GET or POST, takes
    // the answer.
    m_scripts[host.toLatin1() + ' ' + target].push_back(std::move(answer));
}

// Counts over both hosts and all methods; the target must match exactly, query included.
int CannedResiServer::count(const QByteArray &target) const
{
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(),
        [&target](const Request &request) { return request.request.target == target; }));
}

StubHTTPAnswer CannedResiServer::answerFor(const QString &host, StubHTTPRequest request)
{
    // Recorded before the lookup, so requests that end in a 404 are counted too.
    m_requests.append(Request {host, request});
    auto scripted = m_scripts.find(host.toLatin1() + ' ' + request.target);
    // A used-up queue stays in the hash, empty, and the fixed route then answers again.
    if (scripted != m_scripts.end() && !scripted->empty()) {
        StubHTTPAnswer answer = std::move(scripted->front());
        scripted->pop_front();
        return answer;
    }
    const auto route = m_routes.constFind(key(host, request.method, request.target));
    if (route == m_routes.constEnd())
        return StubHTTPAnswer {404, {}, "not found"};
    return StubHTTPAnswer {200, route->headers, route->body};
}

} // namespace veltrane::testing
