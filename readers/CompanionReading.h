#pragma once

#include "model/SharedTimerReading.h"
#include "model/SharedTimerSource.h"
#include "platform/Cancellation.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace veltrane {

class TimerReadHTTP;

// What the polled connection needs of the Bitfocus Companion reader. The reader checks the
// endpoint and the local-network rule itself. Main thread only.
class CompanionReading {
public:
    virtual ~CompanionReading() = default;

    // The readings of a companion source. Throws SharedTimerError and the errors of TimerReadHTTP.
    // Once `token` is cancelled it ends soon with Cancelled.
    virtual QCoro::Task<QList<SharedTimerReading>> read(SharedTimerSource source, CancellationToken token) = 0;
};

// Makes the reader on a connection's first Companion read, over that connection's requests; the
// connection keeps the reader (and the requests object) for its whole life.
using CompanionReaderFactory = std::function<std::unique_ptr<CompanionReading>(std::shared_ptr<TimerReadHTTP> http)>;

} // namespace veltrane
