#pragma once

#include "platform/Cancellation.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltrane {

class StageMessageHTTP;
class VeltraneMacModel;

// Follows ProPresenter's live slide and switches the model's stage countdown on a timer cue, until
// `token` is cancelled (then it ends with Cancelled). Until slide-cue following is built it only
// waits for the cancellation.
QCoro::Task<void> runSlideCueLoop(std::shared_ptr<StageMessageHTTP> client, QString resiCueTitle,
    QString planningCenterCueTitle, QPointer<VeltraneMacModel> model, CancellationToken token);

} // namespace veltrane
