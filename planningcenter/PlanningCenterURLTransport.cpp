/*
 * Passes each request through an allow-list and then to a single HTTPSession. send calls isAllowed
 * before it touches the session, so a refused request causes no network traffic, and it pairs the
 * answer with the local time of its arrival.
 */
#include "planningcenter/PlanningCenterURLTransport.h"

#include "BuildSettings.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/HTTPServiceResult.h"
#include "platform/URLParts.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

HTTPSession::Configuration sessionConfiguration(QList<QSslCertificate> trustedAuthorities)
{
    HTTPSession::Configuration configuration;
    // The idle limit is the shorter one: a silent server fails after 6 s, while one that keeps
    // trickling data is stopped at 8 s.
    configuration.requestTimeout = Duration(6);
    configuration.resourceTimeout = Duration(8);
    configuration.maximumBodyBytes = PlanningCenterURLTransport::bodySizeLimit;
    configuration.trustedAuthorities = std::move(trustedAuthorities);
    return configuration;
}

} // namespace

QByteArray planningCenterUserAgent()
{
    return "Veltrane ("_ba + QByteArray(build::makerWebAddress) + ')';
}

PlanningCenterURLTransport::PlanningCenterURLTransport(
    Clock &clock, QString host, QList<QSslCertificate> trustedAuthorities)
    : m_clock(clock)
    , m_host(std::move(host))
    , m_session(sessionConfiguration(std::move(trustedAuthorities)), clock)
{
}

QString PlanningCenterURLTransport::defaultHost()
{
    return QString::fromUtf8(build::planningCenterHost);
}

bool PlanningCenterURLTransport::isAllowed(const HTTPRequest &request, QStringView host)
{
    // The text of the URL that is about to go out, judged part by part as written.
    const std::optional<URLParts> parts = splitURL(request.url.toString(QUrl::FullyEncoded));
    if (!parts || parts->scheme != u"https")
        return false;
    // The whole host must match, so a subdomain of the permitted host is refused.
    if (parts->host != host)
        return false;
    if (parts->hasPortDelimiter && parts->port != 443)
        return false;
    if (parts->user || parts->password)
        return false;
    // The prefix ends in a slash, so "/services/v2/people" passes but "/services/v20" does not.
    // The bare path needs its own comparison for the same reason.
    if (request.method == "GET")
        return parts->path == u"/services/v2" || parts->path.startsWith(u"/services/v2/");
    if (request.method == "POST")
        return parts->path == u"/oauth/token";
    return false;
}

QCoro::Task<PlanningCenterHTTPResult> PlanningCenterURLTransport::send(HTTPRequest request)
{
    if (!isAllowed(request, m_host))
        throw PlanningCenterError(PlanningCenterError::state);
    // Bound before the coroutine suspends, so the code after co_await reaches the clock without
    // reading a member.
    Clock &clock = m_clock;
    // Returns only while the session, and so this transport, still exists.
    HTTPResponse response
        = co_await limitingBody(m_session.send(std::move(request)), PlanningCenterError(PlanningCenterError::response));
    // The clock is read after the await, so the time is that of the answer, not of the request.
    co_return serviceResult<PlanningCenterHTTPResult>(std::move(response), clock.now());
}

} // namespace veltrane
