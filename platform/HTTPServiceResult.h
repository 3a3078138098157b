#pragma once

#include "platform/Date.h"
#include "platform/HTTPDate.h"
#include "platform/HTTPError.h"
#include "platform/HTTPTypes.h"

#include <qcoro/qcorotask.h>

#include <utility>

namespace veltrane {

// What the cloud services' transports (Planning Center, Resi Studio) make of one exchange of
// their HTTPSession, in the same way for both: the body limit as the service's own error, and the
// answer as the service's result record.

// Awaits `exchange`, throwing `tooLarge` in place of a body over the session's limit; every other
// failure (HTTPError, Cancelled) passes unchanged.
template <typename Error> QCoro::Task<HTTPResponse> limitingBody(QCoro::Task<HTTPResponse> exchange, Error tooLarge)
{
    try {
        co_return co_await std::move(exchange);
    } catch (const HTTPError &error) {
        // Spelled with its enumeration: g++ 12 crashes on a `using enum` name inside a template.
        if (error.kind() == HTTPError::Kind::bodyTooLarge)
            throw tooLarge;
        throw;
    }
}

// `response`, in hand at `receivedAt`, as a service's result record: its status and body, its
// first "Date" header (any case) read as an HTTP date, and its headers where the record keeps them.
template <typename Result> Result serviceResult(HTTPResponse response, Date receivedAt)
{
    Result result;
    result.receivedAt = receivedAt;
    result.status = response.statusCode;
    result.serverDate = parseHTTPDate(response.header("Date"));
    if constexpr (requires { result.headers = std::move(response.headers); })
        result.headers = std::move(response.headers);
    result.data = std::move(response.body);
    return result;
}

} // namespace veltrane
