/*
 * Fails every read with the signed-out error, without looking at the source or the token.
 */
#include "resi/ResiStudioClientStandIn.h"

#include "resi/records/ResiStudioError.h"

namespace veltrane {

QCoro::Task<SharedTimerReading> ResiStudioClientStandIn::fetchReading(SharedTimerSource, CancellationToken)
{
    throw ResiStudioError(ResiStudioError::signIn);
    // Makes the function a coroutine, so the error reaches whoever awaits the task.
    co_return SharedTimerReading();
}

} // namespace veltrane
