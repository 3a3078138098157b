#pragma once

#include "platform/Clock.h"
#include "platform/InstanceServer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <memory>

namespace veltrane {

// How a start of the program went with the single-instance socket (for main()).
struct SingleInstanceStart {
    enum class Role {
        // This is the first instance; `server` listens.
        first,
        // Another instance runs and has the message: this start exits with status 0.
        forwarded,
        // No single-instance socket can be had: no private folder, the socket could not be made,
        // or the holder of the lock did not take the message within the patience.
        unavailable,
    };

    Role role = Role::unavailable;
    std::unique_ptr<InstanceServer> server;
};

// Becomes the first instance in `folder`, or sends `message` (platform/InstanceMessage.h) to
// the one that is. A first instance that holds the lock but is not listening yet (it started a
// moment ago) is tried again for up to `patience` of `clock`'s continuous time, with
// Clock::sleepBlocking between tries: a blocking wait, meant for main() before the event loop
// runs (no window is shown yet and nothing else waits on the thread).
SingleInstanceStart startSingleInstance(const QString &folder, const QByteArray &message, Clock &clock,
    std::chrono::milliseconds patience = std::chrono::seconds(5));

// Connects to the instance listening in `folder` and writes `message` and "\n". True when the
// whole line was written. Blocking; never raises SIGPIPE.
bool sendToInstance(const QString &folder, QByteArrayView message);

} // namespace veltrane
