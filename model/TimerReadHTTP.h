#pragma once

#include "platform/Cancellation.h"
#include "platform/HTTPSession.h"
#include "platform/URL.h"

#include <QByteArray>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltrane {

// The polled readers' GET requests: the body, or a JSON object. Statuses map onto
// SharedTimerError: 401 or 403 authentication, 429 rateLimited, anything else outside 2xx
// (redirects included: they are never followed) response, and so does a body over
// timerBodyLimit bytes. Transport failures (HTTPError) and Cancelled pass through unchanged.
// No token is sent and no request budget is used.
//
// Main thread only; several requests may be in flight at once. Destroying the object destroys
// its session, which ends the requests in flight with Cancelled.
class TimerReadHTTP {
public:
    // Keeps `session` (not null; usually makeTimerSession).
    explicit TimerReadHTTP(std::unique_ptr<HTTPSession> session);
    TimerReadHTTP(const TimerReadHTTP &) = delete;
    TimerReadHTTP &operator=(const TimerReadHTTP &) = delete;
    ~TimerReadHTTP();

    // The body of a 2xx answer, empty or not. Nothing is sent once `token` is cancelled.
    QCoro::Task<QByteArray> get(URL url, CancellationToken token = {});

    // get()'s body as a JSON object. A body that is not a JSON document throws
    // json::DecodingError; an array or an object whose "ok" or "success" is false throws
    // SharedTimerError(response).
    QCoro::Task<QJsonObject> getJSON(URL url, CancellationToken token = {});

private:
    std::unique_ptr<HTTPSession> m_session;
};

} // namespace veltrane
