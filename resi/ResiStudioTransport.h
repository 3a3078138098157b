#pragma once

#include "platform/Cancellation.h"
#include "platform/Date.h"
#include "platform/HTTPTypes.h"
#include "platform/URL.h"
#include "resi/ResiStudioService.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltrane {

struct ResiStudioCredential;
struct ResiStudioEndpoint;

// One request to Resi Studio. The URL stays the text it was written as, so the allow-list judges
// exactly what was asked for (QUrl would lower-case the scheme and host first).
struct ResiStudioRequest {
    // Empty: no URL, refused.
    URL url {};
    QByteArray method = "GET";
    HTTPHeaders headers {};
    QByteArray body {};
    // The request's own idle limit; the transport's limits still bound it.
    std::optional<Duration> timeout {};
};

// What Resi answered, whatever the status: judging it is the caller's work.
struct ResiStudioHTTPResult {
    static constexpr qsizetype bodySizeLimit = 4'000'000;

    QByteArray data;
    int status = 0;
    // Every header field in the order the answer had them.
    HTTPHeaders headers;
    // The first "date" header (any case) read as an HTTP date; none when missing or unreadable.
    std::optional<Date> serverDate;
    // The local clock when the answer was in hand.
    Date receivedAt;
};

// The one road of every Resi request (the account's sign-in and the decoder client's reads).
// Main thread only.
class ResiStudioTransport {
public:
    virtual ~ResiStudioTransport() = default;

    // Throws ResiStudioError::response for a request outside the allow-list (nothing is sent, no
    // budget is taken) or an unusable answer, SharedTimerError::rateLimited when the request
    // budget stays empty, and the session's own error (HTTPError, or Cancelled once `token` is
    // cancelled) unchanged. Every status is a result.
    virtual QCoro::Task<ResiStudioHTTPResult> send(ResiStudioRequest request, CancellationToken token = {}) = 0;

    // The hosts this transport sends to; callers build their URLs on them.
    virtual const ResiStudioService &service() const = 0;
};

// "https://" + host + pathAndQuery, kept as that text; the empty URL (which the transport
// refuses) when that is no absolute URL.
URL resiURL(const QString &host, const QString &pathAndQuery);

// One authorized GET of `endpoint` on the central API host, carrying `credential` as Resi wants
// it: "Bearer" for an API client, "X-Bearer" and the login cookies for a password sign-in.
// Throws ResiStudioError::signIn for a token or refresh cookie that is no usable cookie value
// (nothing is sent), what resiEndpointPath and send throw, and by status: 429
// SharedTimerError::rateLimited, 403 ResiStudioError::denied, 401 ::signIn, any status but 2xx
// ::network.
QCoro::Task<ResiStudioHTTPResult> fetchResiEndpoint(ResiStudioEndpoint endpoint, ResiStudioCredential credential,
    std::shared_ptr<ResiStudioTransport> transport, CancellationToken token = {});

} // namespace veltrane
