/*
 * Makes one authorized read: checks the credential, gets the path from resiEndpointPath, builds
 * the headers for the kind of sign-in, awaits the transport and turns a bad status into an error.
 * The checks come before the send, so a refused credential costs no request. Arguments are taken
 * by value and the transport is shared, so the coroutine keeps all it needs while it waits.
 */
#include "resi/ResiStudioTransport.h"

#include "model/SharedTimerError.h"
#include "resi/ResiStudioEndpoint.h"
#include "resi/records/ResiStudioCredential.h"
#include "resi/records/ResiStudioError.h"
#include "resi/records/ResiStudioTextRules.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// An idle limit only; ResiStudioURLTransport still ends the whole exchange after 10 seconds.
constexpr Duration authorizedRequestTimeout {60};

} // namespace

URL resiURL(const QString &host, const QString &pathAndQuery)
{
    return URL::fromText(u"https://"_s + host + pathAndQuery).value_or(URL());
}

QCoro::Task<ResiStudioHTTPResult> fetchResiEndpoint(ResiStudioEndpoint endpoint, ResiStudioCredential credential,
    std::shared_ptr<ResiStudioTransport> transport, CancellationToken token)
{
    if (!isValidCookieValue(credential.token))
        throw ResiStudioError(ResiStudioError::signIn);
    const QString path = resiEndpointPath(endpoint);

    ResiStudioRequest request;
    request.url = resiURL(transport->service().centralHost, path);
    request.timeout = authorizedRequestTimeout;
    request.headers.append({"Accept"_ba, "application/json"_ba});
    const QByteArray tokenBytes = credential.token.toUtf8();
    // The presence of apiClient decides the scheme. An API client's token travels alone; a
    // password sign-in sends its token twice, in Authorization and in a cookie such as
    // "livingas1=T; refreshToken=R", or just "livingas1=T" without a refresh cookie.
    if (credential.apiClient) {
        request.headers.append({"Authorization"_ba, "Bearer " + tokenBytes});
    } else {
        QByteArray cookie = "livingas1=" + tokenBytes;
        if (credential.refreshCookie) {
            if (!isValidCookieValue(*credential.refreshCookie))
                throw ResiStudioError(ResiStudioError::signIn);
            cookie += "; refreshToken=" + credential.refreshCookie->toUtf8();
        }
        request.headers.append({"Authorization"_ba, "X-Bearer " + tokenBytes});
        request.headers.append({"Cookie"_ba, cookie});
    }

    ResiStudioHTTPResult result = co_await transport->send(std::move(request), std::move(token));
    if (result.status == 429)
        throw SharedTimerError(SharedTimerError::rateLimited);
    if (result.status == 403)
        throw ResiStudioError(ResiStudioError::denied);
    if (result.status == 401)
        throw ResiStudioError(ResiStudioError::signIn);
    // Redirects, 404 and server errors all end here. The size is tested as well because the
    // transport is an interface, and an implementation need not cut long bodies off itself.
    if (result.status < 200 || result.status > 299 || result.data.size() > ResiStudioHTTPResult::bodySizeLimit)
        throw ResiStudioError(ResiStudioError::network);
    co_return result;
}

} // namespace veltrane
