#pragma once

#include "platform/Clock.h"
#include "platform/HTTPSession.h"

#include <memory>

namespace veltrane {

// The most body bytes a timer request accepts (TimerReadHTTP takes exactly this many,
// TimerHTTP one fewer).
inline constexpr qint64 timerBodyLimit = 1'000'000;

// The readers' default session: 5 s idle, 8 s for the whole exchange, and no body past
// timerBodyLimit (the download stops there rather than filling memory first). HTTPSession itself
// never follows a redirect and keeps no cookies, cache or proxy, so nothing like a
// NoTimerRedirects delegate is needed: a 3xx answer is the final answer and fails the status test.
HTTPSession::Configuration timerSessionConfiguration();

// A new session with timerSessionConfiguration() on `clock`, which must outlive it.
std::unique_ptr<HTTPSession> makeTimerSession(Clock &clock);

} // namespace veltrane
