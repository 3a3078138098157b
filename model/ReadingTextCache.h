#pragma once

#include "model/SharedTimerReading.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUuid>

#include <mutex>
#include <utility>

namespace veltrane {

// The JSON text of each reading of the last library text, kept so that the next text encodes
// only the readings that changed. A kept text is used only for a reading that would encode to
// it: equal, and equal to the bit in every number (-0 and 0 are equal readings but not the same
// inputs to the writer). The library's text is the same byte for byte with or without it.
//
// It belongs to no thread: the library's text is built on the settings writer's thread or, when
// the key is read first, on the main thread. Whoever holds a Lease has it to itself; a text built
// while another holds one is encoded without it (nothing waits).
class ReadingTextCache {
public:
    // The cache for one library text, or none while another text is being built with it.
    class Lease {
    public:
        explicit Lease(ReadingTextCache &cache);
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

        // The cache, or null when it is in use.
        ReadingTextCache *get() const { return m_lock.owns_lock() ? &m_cache : nullptr; }

    private:
        ReadingTextCache &m_cache;
        std::unique_lock<std::mutex> m_lock;
    };

    // Appends the reading's text, as SharedTimerReading::appendJSON does; throws as it does.
    void append(QByteArray &out, const SharedTimerReading &reading);
    // The text of the library is whole: only what it holds is kept for the next one.
    void finish();

    // Whether two readings give the very same text.
    static bool encodesTheSame(const SharedTimerReading &a, const SharedTimerReading &b);

private:
    struct Entry {
        SharedTimerReading reading;
        QByteArray text;
    };
    using Key = std::pair<QUuid, QString>;

    std::mutex m_mutex;
    // The last whole text's readings, and those of the text being built.
    QHash<Key, Entry> m_kept;
    QHash<Key, Entry> m_used;
};

} // namespace veltrane
