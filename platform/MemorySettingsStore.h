#pragma once

#include "platform/SettingsStore.h"

#include <map>

namespace veltrane {

// Settings that live only as long as the object: for tests and previews. It keeps the count of
// the writes a store on disk would make on the caller's thread, and can be told to fail as one
// whose disk refuses writes.
class MemorySettingsStore final : public SettingsStore {
public:
    MemorySettingsStore() = default;

    void remove(const QString &key) override;
    void sync() override;
    bool failsToSave() const override { return m_failsToSave; }

    // Each change saved at once, and each sync() that finds coalesced changes not yet saved.
    int writesAtOnce() const { return m_writesAtOnce; }
    // As a store whose writes fail (true) or succeed again (false).
    void setFailsToSave(bool fails);

protected:
    std::optional<SettingsValue> value(const QString &key) const override;
    void setValue(const QString &key, SettingsValue value, SettingsSave save) override;

private:
    void changed(SettingsSave save);

    std::map<QString, SettingsValue> m_values;
    int m_writesAtOnce = 0;
    bool m_coalescedUnsaved = false;
    bool m_failsToSave = false;
};

} // namespace veltrane
