#pragma once

#include "platform/Cancellation.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace veltrane {

// How the Stage Message publisher reaches ProPresenter. Every operation may throw
// (StageMessageError, an HTTPError of the transport, or Cancelled when `token` is cancelled).
// Main thread only.
class StageMessageTransport {
public:
    virtual ~StageMessageTransport() = default;

    // The port answers as ProPresenter's Network API version 1.
    virtual QCoro::Task<void> checkVersion(CancellationToken token = {}) = 0;
    // The Stage Message now shown.
    virtual QCoro::Task<QString> readMessage(CancellationToken token = {}) = 0;
    // Replaces the Stage Message.
    virtual QCoro::Task<void> writeMessage(QString text, CancellationToken token = {}) = 0;
    // Removes the Stage Message.
    virtual QCoro::Task<void> clearMessage(CancellationToken token = {}) = 0;
};

} // namespace veltrane
