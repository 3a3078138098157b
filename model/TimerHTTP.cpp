#include "model/TimerHTTP.h"

#include "model/SharedTimerError.h"
#include "model/TimerHTTPChecks.h"
#include "model/TimerRequestBudget.h"
#include "model/TimerSession.h"

#include <QJsonObject>

namespace veltrane {

TimerHTTP::TimerHTTP(std::unique_ptr<HTTPSession> session, TimerRequestBudget &budget)
    : m_session(std::move(session))
    , m_budget(budget)
{
}

TimerHTTP::~TimerHTTP() = default;

QCoro::Task<QJsonValue> TimerHTTP::requestJSON(
    URL url, std::optional<QString> bearer, bool wait, CancellationToken token)
{
    // Only these locals are used after a wait: the object may be gone by then.
    const std::weak_ptr<HTTPSession> weakSession = m_session;
    if (bearer)
        co_await m_budget.acquire(url.host(), wait, token);
    token.throwIfCancelled();

    HTTPRequest request {url.toQUrl()};
    request.timeout = timerRequestTimeout;
    if (bearer)
        request.headers.append({"Authorization", "Bearer " + bearer->toUtf8()});

    // send() starts the request before it first suspends, so the session need not be held
    // across the wait and can still end the request when it goes.
    QCoro::Task<HTTPResponse> sending = [&] {
        const std::shared_ptr<HTTPSession> session = weakSession.lock();
        if (!session)
            throw Cancelled();
        return session->send(std::move(request), token);
    }();
    HTTPResponse response;
    try {
        response = co_await std::move(sending);
    } catch (const HTTPError &error) {
        // The session stopped reading at its limit: the same refusal as an oversized body.
        if (error.kind() == HTTPError::bodyTooLarge)
            throw SharedTimerError(SharedTimerError::connection);
        throw;
    }

    const int status = response.statusCode;
    if (status == 429)
        throw SharedTimerError(SharedTimerError::rateLimited);
    if (status == 401 || status == 403)
        throw SharedTimerError(SharedTimerError::authentication);
    if (status < 200 || status > 299)
        throw SharedTimerError(SharedTimerError::connection);
    if (response.body.size() >= timerBodyLimit)
        throw SharedTimerError(SharedTimerError::connection);
    if (response.body.isEmpty())
        co_return QJsonObject();

    QJsonValue value = parseJSONDocument(response.body);
    if (value.isObject() && reportsFailure(value.toObject()))
        throw SharedTimerError(SharedTimerError::response);
    co_return value;
}

} // namespace veltrane
