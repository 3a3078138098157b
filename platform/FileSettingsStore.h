#pragma once

#include "platform/Clock.h"
#include "platform/SettingsStore.h"

#include <memory>

namespace veltrane {

// Settings kept in memory and saved to a JSON file (layout in SettingsFileFormat.h), as the
// platform keeps the user defaults. Every read sees a write at once. The file is written off the
// main thread, at most once a second while values keep changing (one second after the first
// change not yet saved, on `clock`), and at once by sync() and the destructor. Each write goes
// through a temporary file that is flushed to disk and renamed over the old one, so a crash
// leaves either the old file or the new one, whole; the file is readable by its owner only.
// A failed write is logged once (until a write succeeds again) and retried with the next change
// or sync(); memory stays right, and failsToSave() tells until a write succeeds. Writes are
// numbered as they start: the outcome of one that reports after a later one is ignored.
//
// A file that cannot be read or parsed reads as empty (values written since opening it read
// back); the next write replaces it with what could be parsed plus the new values, after keeping
// the file beside itself (SettingsFileWriter). A single value that is not in this store's format
// (edited by hand) reads as nullopt, and unreadable() gives its text. A file in the ini form of
// older builds is read and rewritten in the JSON form; an entry of it that does not decode counts
// as such a value.
//
// Main thread only. `clock` must outlive the store.
class FileSettingsStore final : public SettingsStore {
public:
    FileSettingsStore(const QString &filePath, Clock &clock);
    ~FileSettingsStore() override;

    // The application's file: AppConfigLocation + "/Veltrane.conf".
    static QString defaultFilePath();

    // `make` runs when the file is next written (on the writing thread) or the key is read.
    void setDataWhenWritten(const QString &key, DataMaker make) override;
    void remove(const QString &key) override;
    // Writes what has not been saved yet now, on this thread.
    void sync() override;
    std::optional<QByteArray> unreadable(const QString &key) const override;
    bool failsToSave() const override;

protected:
    std::optional<SettingsValue> value(const QString &key) const override;
    void setValue(const QString &key, SettingsValue value, SettingsSave save) override;

private:
    struct State;
    void changed(const QString &key, SettingsSave save);

    std::shared_ptr<State> m_state;
};

} // namespace veltrane
