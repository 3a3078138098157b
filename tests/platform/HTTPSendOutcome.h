#pragma once

#include "platform/HTTPSession.h"

#include <memory>
#include <optional>

namespace veltrane::testing {

// What one HTTPSession::send() ended with, filled in as soon as it ends so a test can move the
// clock or the server while the request is in flight.
struct HTTPSendOutcome {
    bool done = false;
    std::optional<HTTPResponse> response;
    std::optional<HTTPError::Kind> error;
    bool cancelled = false;
};

inline QCoro::Task<void> captureSend(QCoro::Task<HTTPResponse> task, std::shared_ptr<HTTPSendOutcome> outcome)
{
    try {
        outcome->response = co_await std::move(task);
    } catch (const HTTPError &error) {
        outcome->error = error.kind();
    } catch (const Cancelled &) {
        outcome->cancelled = true;
    }
    outcome->done = true;
}

} // namespace veltrane::testing
