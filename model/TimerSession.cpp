/*
 * Builds the HTTP sessions for timer requests, with short time limits and a body limit enforced
 * while the download is still running.
 */
#include "model/TimerSession.h"

namespace veltrane {

HTTPSession::Configuration timerSessionConfiguration()
{
    return HTTPSession::Configuration {
        .requestTimeout = Duration(5),
        .resourceTimeout = Duration(8),
        .maximumBodyBytes = timerBodyLimit,
    };
}

std::unique_ptr<HTTPSession> makeTimerSession(Clock &clock)
{
    return std::make_unique<HTTPSession>(timerSessionConfiguration(), clock);
}

} // namespace veltrane
