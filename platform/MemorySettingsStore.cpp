#include "platform/MemorySettingsStore.h"

namespace veltrane {

void MemorySettingsStore::remove(const QString &key)
{
    m_values.erase(key);
}

std::optional<SettingsValue> MemorySettingsStore::value(const QString &key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

void MemorySettingsStore::setValue(const QString &key, SettingsValue value, SettingsSave)
{
    m_values.insert_or_assign(key, std::move(value));
}

} // namespace veltrane
