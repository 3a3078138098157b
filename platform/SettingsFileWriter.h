#pragma once

#include "platform/SettingsFileFormat.h"
#include "platform/SettingsStore.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace veltrane {

// The disk side of FileSettingsStore, shared by the store and the pool threads that write for it,
// so that writes finishing out of order never put an older state over a newer one. Each write goes
// through a temporary file (0600) that is flushed to disk and renamed over the old one, and is
// skipped when its bytes are those of the last write. A file that could not be read whole at
// opening is first kept beside itself, as "<path>.unreadable" (then "-2", "-3", ...), as a second
// link, else as a copy of what was read of it, else by renaming it (a file of another user, which
// can be neither linked nor read). Any thread: the calls take turns.
class SettingsFileWriter {
public:
    // Data not built yet, and which setting of its key it is: a build that finishes after the key
    // was set again is not kept.
    struct DeferredData {
        SettingsStore::DataMaker make;
        quint64 serial = 0;
    };
    using DeferredValues = QHash<QString, DeferredData>;
    // What a write built of the deferred data, by key, with the serial it was built for.
    using BuiltData = QHash<QString, std::pair<quint64, QByteArray>>;

    struct Outcome {
        std::optional<QString> error;
        BuiltData built;
    };

    explicit SettingsFileWriter(QString filePath);

    const QString &path() const { return m_path; }

    // Writes `values` with `deferred` built into them, the store's state at `generation`, unless
    // that or a later state is already on disk.
    Outcome write(SettingsValues values, const DeferredValues &deferred, quint64 generation);
    // The file could not be read whole: it is kept before the first write replaces it. `bytes` is
    // what could be read of it.
    void keepBeforeWriting(std::optional<QByteArray> bytes);

private:
    std::optional<QString> replace(const SettingsValues &values, quint64 generation);

    const QString m_path;
    std::mutex m_mutex;
    quint64 m_written = 0;
    // What the last write put in the file, known by its size and two hashes.
    using Digest = std::array<std::size_t, 3>;
    std::optional<Digest> m_lastWritten;
    bool m_keepFirst = false;
    std::optional<QByteArray> m_readBytes;
};

} // namespace veltrane
