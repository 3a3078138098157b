#include "tests/support/FakeTimerSecretStore.h"

#include "model/SharedTimerSource.h"

namespace veltrane::testing {

std::optional<QString> FakeTimerSecretStore::load(const SharedTimerSource &source)
{
    if (failLoad)
        throw SharedTimerError(*failLoad);
    const auto entry = m_entries.constFind(source.id);
    if (entry == m_entries.cend() || entry->endpoint != source.endpoint.absoluteString()
        || entry->room != source.roomID)
        return std::nullopt;
    return entry->key;
}

void FakeTimerSecretStore::save(const QString &key, const SharedTimerSource &source)
{
    if (failSave)
        throw SharedTimerError(*failSave);
    ++m_saveCount;
    m_entries.insert(source.id, Entry {source.endpoint.absoluteString(), source.roomID, key});
}

void FakeTimerSecretStore::remove(const QUuid &sourceID)
{
    if (failRemove)
        throw SharedTimerError(*failRemove);
    m_entries.remove(sourceID);
}

std::optional<QString> FakeTimerSecretStore::storedKey(const QUuid &sourceID) const
{
    const auto entry = m_entries.constFind(sourceID);
    return entry == m_entries.cend() ? std::nullopt : std::optional<QString>(entry->key);
}

} // namespace veltrane::testing
