#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

struct SharedTimerSource;

// The per-source secret store (a Stagetimer room's API key, for example). Each operation may
// throw (SharedTimerError::storage, ::authentication, or a decoding error). Main thread only.
class TimerSecretStoring {
public:
    virtual ~TimerSecretStoring() = default;

    // The key saved for this source, or none; none too once the source's endpoint or room no
    // longer match what the key was saved for.
    virtual std::optional<QString> load(const SharedTimerSource &source) = 0;
    virtual void save(const QString &key, const SharedTimerSource &source) = 0;
    // Removing a key that is not there succeeds.
    virtual void remove(const QUuid &sourceID) = 0;
};

} // namespace veltrane
