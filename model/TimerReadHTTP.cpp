/*
 * Fetches a URL with one GET and hands back the raw body or a JSON object, turning unwelcome
 * statuses and bodies into SharedTimerError. getJSON() builds on get(), so a bad status or an
 * oversized body is thrown before any parsing. After a wait both use only their own locals.
 */
#include "model/TimerReadHTTP.h"

#include "model/SharedTimerError.h"
#include "model/TimerHTTPChecks.h"
#include "model/TimerSession.h"

namespace veltrane {

TimerReadHTTP::TimerReadHTTP(std::unique_ptr<HTTPSession> session)
    : m_session(std::move(session))
{
}

TimerReadHTTP::~TimerReadHTTP() = default;

QCoro::Task<QByteArray> TimerReadHTTP::get(URL url, CancellationToken token)
{
    // A token that is already cancelled ends the call before a request is built.
    token.throwIfCancelled();
    HTTPRequest request {url.toQUrl()};
    request.timeout = timerRequestTimeout;

    // Nothing of this object is touched after the wait: it may be gone by then.
    HTTPResponse response;
    try {
        response = co_await m_session->send(std::move(request), token);
    } catch (const HTTPError &error) {
        // The session stopped reading at the limit: the same refusal as a complete oversized body.
        if (error.kind() == HTTPError::bodyTooLarge)
            throw SharedTimerError(SharedTimerError::response);
        throw;
    }

    const int status = response.statusCode;
    if (status == 401 || status == 403)
        throw SharedTimerError(SharedTimerError::authentication);
    if (status == 429)
        throw SharedTimerError(SharedTimerError::rateLimited);
    if (status < 200 || status > 299)
        throw SharedTimerError(SharedTimerError::response);
    // Exactly 1'000'000 bytes pass and 1'000'001 are refused.
    if (response.body.size() > timerBodyLimit)
        throw SharedTimerError(SharedTimerError::response);
    co_return response.body;
}

QCoro::Task<QJsonObject> TimerReadHTTP::getJSON(URL url, CancellationToken token)
{
    const QByteArray body = co_await get(std::move(url), std::move(token));
    const QJsonValue value = parseJSONDocument(body);
    // parseJSONDocument() also accepts arrays, which toObject() would silently turn into an empty
    // object.
    if (!value.isObject())
        throw SharedTimerError(SharedTimerError::response);
    QJsonObject object = value.toObject();
    if (reportsFailure(object))
        throw SharedTimerError(SharedTimerError::response);
    co_return object;
}

} // namespace veltrane
