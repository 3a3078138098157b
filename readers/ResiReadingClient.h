#pragma once

#include "model/SharedTimerReading.h"
#include "model/SharedTimerSource.h"
#include "platform/Cancellation.h"

#include <qcoro/qcorotask.h>

namespace veltrane {

// What the polled connection needs of the Resi Studio decoder client. The connection keeps one
// client for its whole life, so its cached event lasts across reads. Main thread only.
class ResiReadingClient {
public:
    virtual ~ResiReadingClient() = default;

    // The countdown to the next cue of the source's venue decoder. Throws ResiStudioError (and
    // passes on the errors of its account and transport). Once `token` is cancelled it ends soon
    // with Cancelled.
    virtual QCoro::Task<SharedTimerReading> fetchReading(SharedTimerSource source, CancellationToken token) = 0;
};

} // namespace veltrane
