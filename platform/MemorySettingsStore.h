#pragma once

#include "platform/SettingsStore.h"

#include <map>

namespace veltrane {

// Settings that live only as long as the object: for tests and previews.
class MemorySettingsStore final : public SettingsStore {
public:
    MemorySettingsStore() = default;

    void remove(const QString &key) override;

protected:
    std::optional<SettingsValue> value(const QString &key) const override;
    void setValue(const QString &key, SettingsValue value, SettingsSave save) override;

private:
    std::map<QString, SettingsValue> m_values;
};

} // namespace veltrane
