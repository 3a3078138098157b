#include "VeltraneMac/SlideCueLoop.h"

#include "VeltraneMac/VeltraneMacModel.h"
#include "platform/WaitPoint.h"
#include "stage/message/StageMessageHTTP.h"

namespace veltrane {

QCoro::Task<void> runSlideCueLoop(
    std::shared_ptr<StageMessageHTTP>, QString, QString, QPointer<VeltraneMacModel>, CancellationToken token)
{
    WaitPoint cancelled(token);
    // Held by this frame, so only the token ends the wait.
    const Waker never = cancelled.waker();
    co_await cancelled;
}

} // namespace veltrane
