#pragma once

#include "model/WatchTimerSnapshot.h"
#include "platform/Date.h"
#include "tests/support/MakeReading.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <ostream>

namespace veltrane::testing {

// One heartbeat call of the publisher.
struct Pulse {
    QString original;
    QString owned;
    std::optional<QString> pending;

    bool operator==(const Pulse &) const = default;
};

inline void PrintTo(const Pulse &pulse, std::ostream *os)
{
    *os << "{" << pulse.original.toStdString() << " | " << pulse.owned.toStdString() << " | "
        << (pulse.pending ? pulse.pending->toStdString() : std::string("none")) << "}";
}

// A running countdown to `end`, just reported by a live source, as the store gives it at `now`.
inline WatchTimerSnapshot countdownTo(Date end, Date now)
{
    return makeSnapshot((end - now).count(), now, QStringLiteral("walk-in"));
}

// Starts `task` and returns a flag that turns true when it has finished; the task runs on as the
// test drives the clock and the event loop.
inline std::shared_ptr<bool> launch(QCoro::Task<void> task)
{
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<void> running, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await std::move(running);
        *flag = true;
    }(std::move(task), done);
    return done;
}

} // namespace veltrane::testing
