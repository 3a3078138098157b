#pragma once

#include "platform/Cancellation.h"
#include "platform/HTTPSession.h"
#include "platform/URL.h"

#include <QJsonValue>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltrane {

class TimerRequestBudget;

// The streaming readers' GET requests for JSON, optionally with a bearer token. A request with a
// token first takes a token of the request budget under the URL's host. Statuses map onto
// SharedTimerError: 429 rateLimited, 401 or 403 authentication, anything else outside 2xx
// (redirects included: they are never followed) connection, and so does a body of
// timerBodyLimit bytes or more. Transport failures (HTTPError) and Cancelled pass through
// unchanged.
//
// Main thread only; several requests may be in flight at once. Destroying the object destroys
// its session, which ends the requests in flight with Cancelled (one still waiting for the
// budget ends so when it gets its token).
class TimerHTTP {
public:
    // Keeps `session` (not null; usually makeTimerSession on the budget's clock). `budget` must
    // outlive the object's requests.
    TimerHTTP(std::unique_ptr<HTTPSession> session, TimerRequestBudget &budget);
    TimerHTTP(const TimerHTTP &) = delete;
    TimerHTTP &operator=(const TimerHTTP &) = delete;
    ~TimerHTTP();

    // The JSON document of a 2xx answer (an object or an array); an empty body is an empty
    // object. With `bearer`, the header "Authorization: Bearer <bearer>" is sent, after a budget
    // token that is waited for only when `wait` is true; a budget failure sends nothing. A body
    // that is not a JSON document throws json::DecodingError; an object whose "ok" or "success"
    // is false throws SharedTimerError(response).
    QCoro::Task<QJsonValue> requestJSON(
        URL url, std::optional<QString> bearer, bool wait, CancellationToken token = {});

private:
    std::shared_ptr<HTTPSession> m_session; // the only owner: requests hold it weakly
    TimerRequestBudget &m_budget;
};

} // namespace veltrane
