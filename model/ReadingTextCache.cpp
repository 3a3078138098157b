/*
 * Encodes a reading only when its text from the last round cannot be reused. A Lease opens a round
 * by emptying m_used, append() fills m_used from m_kept or by encoding, and finish() turns it into
 * the m_kept of the next round. Entries the round did not touch go with the old m_kept, so the
 * cache never outgrows the last whole text.
 */
#include "model/ReadingTextCache.h"

#include <bit>
#include <optional>

namespace veltrane {

namespace {

bool sameBits(double a, double b)
{
    return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b);
}

bool sameBits(const std::optional<double> &a, const std::optional<double> &b)
{
    return a.has_value() == b.has_value() && (!a || sameBits(*a, *b));
}

} // namespace

ReadingTextCache::Lease::Lease(ReadingTextCache &cache)
    : m_cache(cache)
    , m_lock(cache.m_mutex, std::try_to_lock)
{
    // What an earlier text that failed half-way had gathered is not kept.
    if (m_lock.owns_lock())
        m_cache.m_used.clear();
}

ReadingTextCache::Lease::~Lease() = default;

bool ReadingTextCache::encodesTheSame(const SharedTimerReading &a, const SharedTimerReading &b)
{
    // Equality says nothing of -0 against 0 (and a NaN equals nothing, so it is never reused).
    return a == b
        && sameBits(a.sampledAt.timeIntervalSinceReferenceDate(), b.sampledAt.timeIntervalSinceReferenceDate())
        && sameBits(a.rate, b.rate) && sameBits(a.seconds, b.seconds) && sameBits(a.minimumSeconds, b.minimumSeconds)
        && sameBits(a.broadcastFreshness, b.broadcastFreshness);
}

void ReadingTextCache::append(QByteArray &out, const SharedTimerReading &reading)
{
    Key key {reading.sourceID, reading.timerID};
    // A reading repeated within one text is found here, since its entry has already left m_kept.
    if (const auto used = m_used.constFind(key); used != m_used.cend() && encodesTheSame(used->reading, reading)) {
        out += used->text;
        return;
    }
    if (const auto kept = m_kept.find(key); kept != m_kept.end() && encodesTheSame(kept->reading, reading)) {
        out += kept->text;
        m_used.insert(std::move(key), std::move(*kept));
        m_kept.erase(kept);
        return;
    }
    // Encoded apart from out, so a throw adds nothing to out or m_used.
    QByteArray text;
    reading.appendJSON(text);
    out += text;
    m_used.insert(std::move(key), Entry {reading, std::move(text)});
}

void ReadingTextCache::finish()
{
    m_kept = std::move(m_used);
    // A moved-from hash has no promised content, so it is emptied explicitly.
    m_used.clear();
}

} // namespace veltrane
