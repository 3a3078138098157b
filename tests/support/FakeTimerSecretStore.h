#pragma once

#include "model/SharedTimerError.h"
#include "model/TimerSecretStoring.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane::testing {

// A per-source secret store in memory with the keychain store's matching rule: a key is handed
// out only while the source's endpoint and room are the ones it was saved with. Each operation
// can be made to fail with a chosen error. Every call has its answer at once.
class FakeTimerSecretStore final : public TimerSecretStoring {
public:
    QCoro::Task<std::optional<QString>> load(SharedTimerSource source) override;
    QCoro::Task<void> save(QString key, SharedTimerSource source) override;
    QCoro::Task<void> remove(QUuid sourceID) override;

    std::optional<SharedTimerError::Case> failLoad;
    std::optional<SharedTimerError::Case> failSave;
    std::optional<SharedTimerError::Case> failRemove;

    // The stored key of a source, whatever its endpoint and room now are.
    std::optional<QString> storedKey(const QUuid &sourceID) const;
    int saveCount() const { return m_saveCount; }

private:
    struct Entry {
        QString endpoint;
        QString room;
        QString key;
    };
    QHash<QUuid, Entry> m_entries;
    int m_saveCount = 0;
};

} // namespace veltrane::testing
