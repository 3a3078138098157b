/*
 * Keeps timer keys in a hash by source ID, together with the endpoint and room they were saved
 * for. Each operation first checks its own failure switch and throws before it touches the hash,
 * so a failed call changes nothing.
 */
#include "tests/support/FakeTimerSecretStore.h"

#include "model/SharedTimerSource.h"

namespace veltrane::testing {

QCoro::Task<std::optional<QString>> FakeTimerSecretStore::load(SharedTimerSource source)
{
    if (failLoad)
        throw SharedTimerError(*failLoad);
    const auto entry = m_entries.constFind(source.id);
    // A key saved for room A is not found once the source names room B, though its entry stays and
    // storedKey() still returns it.
    if (entry == m_entries.cend() || entry->endpoint != source.endpoint.absoluteString()
        || entry->room != source.roomID)
        co_return std::nullopt;
    co_return entry->key;
}

QCoro::Task<void> FakeTimerSecretStore::save(QString key, SharedTimerSource source)
{
    if (failSave)
        throw SharedTimerError(*failSave);
    ++m_saveCount;
    // Saving again under the same ID replaces the key, endpoint and room together.
    m_entries.insert(source.id, Entry {source.endpoint.absoluteString(), source.roomID, key});
    co_return;
}

QCoro::Task<void> FakeTimerSecretStore::remove(QUuid sourceID)
{
    if (failRemove)
        throw SharedTimerError(*failRemove);
    m_entries.remove(sourceID);
    co_return;
}

std::optional<QString> FakeTimerSecretStore::storedKey(const QUuid &sourceID) const
{
    const auto entry = m_entries.constFind(sourceID);
    return entry == m_entries.cend() ? std::nullopt : std::optional<QString>(entry->key);
}

} // namespace veltrane::testing
