/*
 * Passes each request through three gates in a fixed order: the allow-list, the request budget,
 * then the HTTP session. A refused request therefore takes no budget, and one waiting for budget
 * has not touched the network. Several sends may wait at once and share the budget and the
 * session, while each keeps its own request in its coroutine frame.
 */
#include "resi/ResiStudioURLTransport.h"

#include "model/TimerRequestBudget.h"
#include "platform/HTTPServiceResult.h"
#include "resi/records/ResiStudioError.h"

#include <QUrl>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

bool isAllowedOnCentralHost(const QByteArray &method, const QString &path, const std::optional<QString> &query)
{
    if (method == "GET") {
        return !query
            && (path.startsWith(u"/api/v3/") || path == u"/api_v2.svc/users/me"
                || path.startsWith(u"/api_v2.svc/streamprofiles/"));
    }
    // A missing query compares unequal to the text, so the login passes only with exactly this
    // one.
    return method == "POST" && path == u"/api/v3/login" && query == u"newToken=true"_s;
}

} // namespace

ResiStudioURLTransport::ResiStudioURLTransport(
    Clock &clock, TimerRequestBudget &budget, ResiStudioService service, QList<QSslCertificate> trustedAuthorities)
    : m_clock(clock)
    , m_budget(budget)
    , m_service(std::move(service))
    , m_session(std::make_shared<HTTPSession>(
          HTTPSession::Configuration {
              .requestTimeout = Duration(8),
              .resourceTimeout = Duration(10),
              .maximumBodyBytes = ResiStudioHTTPResult::bodySizeLimit,
              .trustedAuthorities = std::move(trustedAuthorities),
          },
          clock))
{
}

// Comparisons are exact and case-sensitive on the URL's own text, so "HTTPS" is refused.
bool ResiStudioURLTransport::isAllowed(const ResiStudioRequest &request, const ResiStudioService &service)
{
    if (request.url.isEmpty())
        return false;
    const URLParts &parts = request.url.parts();
    if (parts.scheme != u"https" || parts.hasPortDelimiter || parts.user || parts.password || parts.fragment)
        return false;
    // Decoded first, so an escaped spelling is judged by what it means: "/api/v3/%6Cogin" counts
    // as "/api/v3/login".
    const QString path = QUrl::fromPercentEncoding(parts.path.toUtf8());
    // A miss here is no refusal yet: the two hosts may be the same, so the central host's rules
    // are still tried.
    if (parts.host == service.oauthHost && request.method == "POST" && path == u"/v1/oauth/token" && !parts.query)
        return true;
    return parts.host == service.centralHost && isAllowedOnCentralHost(request.method, path, parts.query);
}

QCoro::Task<ResiStudioHTTPResult> ResiStudioURLTransport::send(ResiStudioRequest request, CancellationToken token)
{
    if (!isAllowed(request, m_service))
        throw ResiStudioError(ResiStudioError::response);
    // Taken out of the members before the first wait, because the transport, and `this` with it,
    // may be gone when the coroutine resumes. The weak pointer leaves the session's lifetime to
    // the transport.
    Clock &clock = m_clock;
    const std::weak_ptr<HTTPSession> weakSession = m_session;
    // The token is not moved here, since the session's send below still needs it.
    co_await m_budget.acquire(QString(TimerRequestBudget::resiStudioKey), true, token);
    HTTPRequest sent {request.url.toQUrl(), std::move(request.method), std::move(request.headers),
        std::move(request.body), request.timeout};
    // The session may go with the transport at any time (its sends then end with Cancelled): no
    // reference to it is held across a wait.
    QCoro::Task<HTTPResponse> exchange = [&] {
        // The strong pointer ends with the lambda, so only the task is left to wait on. If the
        // transport went during the budget wait, the lock fails and nothing is sent.
        const std::shared_ptr<HTTPSession> session = weakSession.lock();
        if (!session)
            throw Cancelled();
        return session->send(std::move(sent), std::move(token));
    }();
    HTTPResponse response = co_await limitingBody(std::move(exchange), ResiStudioError(ResiStudioError::response));
    // Read after the exchange has ended, so the time is that of the answer, not of the request.
    co_return serviceResult<ResiStudioHTTPResult>(std::move(response), clock.now());
}

} // namespace veltrane
