#pragma once

#include "model/SharedTimerSource.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrane {

// The per-source secret store (a Stagetimer room's API key, for example). Each operation may
// throw (SharedTimerError::storage, ::authentication, or a decoding error). Each may wait on the
// keychain; the caller re-checks its own state when it resumes. Main thread only.
class TimerSecretStoring {
public:
    virtual ~TimerSecretStoring() = default;

    // The key saved for this source, or none; none too once the source's endpoint or room no
    // longer match what the key was saved for.
    virtual QCoro::Task<std::optional<QString>> load(SharedTimerSource source) = 0;
    virtual QCoro::Task<void> save(QString key, SharedTimerSource source) = 0;
    // Removing a key that is not there succeeds.
    virtual QCoro::Task<void> remove(QUuid sourceID) = 0;
};

} // namespace veltrane
