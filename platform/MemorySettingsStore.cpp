/*
 * Holds settings in a map and counts simulated writes. setValue() and a remove() that erased
 * something go through changed(), which counts a write or leaves one pending for sync().
 */
#include "platform/MemorySettingsStore.h"

namespace veltrane {

void MemorySettingsStore::remove(const QString &key)
{
    if (m_values.erase(key) > 0)
        changed(SettingsSave::atOnce);
}

void MemorySettingsStore::sync()
{
    if (!m_coalescedUnsaved)
        return;
    m_coalescedUnsaved = false;
    ++m_writesAtOnce;
}

void MemorySettingsStore::setFailsToSave(bool fails)
{
    if (fails == m_failsToSave)
        return;
    m_failsToSave = fails;
    savingChanged();
}

std::optional<SettingsValue> MemorySettingsStore::value(const QString &key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

void MemorySettingsStore::setValue(const QString &key, SettingsValue value, SettingsSave save)
{
    m_values.insert_or_assign(key, std::move(value));
    changed(save);
}

void MemorySettingsStore::changed(SettingsSave save)
{
    if (save == SettingsSave::coalesced) {
        m_coalescedUnsaved = true;
        return;
    }
    // A write at once also covers pending coalesced changes: two coalesced changes, one at once,
    // then sync() count 1 write, not 2.
    m_coalescedUnsaved = false;
    ++m_writesAtOnce;
}

} // namespace veltrane
