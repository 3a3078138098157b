#pragma once

#include "platform/SettingsStore.h"

#include <QSet>

#include <memory>

class QSettings;

namespace veltrane {

// Settings kept in an ini file. Every write reaches the disk before the setter returns, through
// a temporary file renamed over the old one, so a crash at any moment leaves either the old file
// or the new one, whole.
//
// A file that cannot be read or parsed reads as empty (values written since opening it read
// back); the next write replaces it with what could be parsed plus the new value. A single value
// that is not in this store's format (edited by hand) reads as nullopt.
class FileSettingsStore final : public SettingsStore {
public:
    explicit FileSettingsStore(const QString &filePath);
    ~FileSettingsStore() override;

    // The application's file: AppConfigLocation + "/Veltrane.conf".
    static QString defaultFilePath();

    void remove(const QString &key) override;

protected:
    std::optional<SettingsValue> value(const QString &key) const override;
    void setValue(const QString &key, SettingsValue value) override;

private:
    void touch(const QString &key);
    void sync();

    std::unique_ptr<QSettings> m_settings;
    // False when the file existed but could not be read or parsed at opening.
    bool m_readable = true;
    // Keys written or removed since opening; the only ones read from an unreadable file.
    QSet<QString> m_touched;
    bool m_reportedWriteFailure = false;
};

} // namespace veltrane
