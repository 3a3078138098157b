#pragma once

#include "platform/Date.h"
#include "platform/HTTPTypes.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrane {

// What Planning Center answered, whatever the status: judging it is the caller's job.
struct PlanningCenterHTTPResult {
    QByteArray data;
    int status = 0;
    // The parsed "Date" header; none when it is missing or not in the fixed HTTP form.
    std::optional<Date> serverDate;
    // The local clock when the answer was in hand.
    Date receivedAt;
};

// The one road of every request to Planning Center (the account's token requests and the
// client's API requests). Main thread only.
class PlanningCenterTransport {
public:
    virtual ~PlanningCenterTransport() = default;

    // Throws PlanningCenterError::state for a request outside the allow-list (nothing is sent),
    // PlanningCenterError::response for an unusable answer, and the session's own error
    // (HTTPError, or Cancelled) unchanged for a failed exchange.
    virtual QCoro::Task<PlanningCenterHTTPResult> send(HTTPRequest request) = 0;
};

// The User-Agent of every request to Planning Center: the product and the maker's web address.
QByteArray planningCenterUserAgent();

} // namespace veltrane
