#include "network/records/SharingFeed.h"

#include "network/records/SharingHTTP.h"
#include "platform/Json.h"
#include "platform/JsonText.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>

namespace veltrane {

namespace {

// How every clock's text begins when encoded whole: the keys are written in sorted order, and
// these two sort first.
constexpr QByteArrayView clockOpening = R"({"age":0,"available":false,)";
constexpr QByteArrayView feedClosing = R"("timers":[],"version":1})";

// The text of one number, kept on the stack.
struct AgeText {
    std::array<char, 40> bytes {};
    qsizetype length = 0;
    QByteArrayView view() const { return QByteArrayView(bytes.data(), length); }
    qsizetype size() const { return length; }
};

constexpr QByteArrayView ageOpening = R"({"age":)";
constexpr QByteArrayView availableTrue = R"(,"available":true,)";
constexpr QByteArrayView availableFalse = R"(,"available":false,)";

// An age as the JSON writer writes it, without an allocation for the ages a feed carries. The
// writer keeps an integral value as an integer, and writes any other in the shorter of the fixed
// and exponent forms of the shortest digits that read back the same: from a millisecond up the
// fixed form is never the longer, and std::to_chars gives those digits. Every other value (-0,
// under a millisecond) takes the writer's own path.
AgeText ageText(double age)
{
    AgeText text;
    char *const begin = text.bytes.data();
    char *const end = begin + text.bytes.size();
    std::to_chars_result written {begin, std::errc::value_too_large};
    if (age == std::trunc(age) && age >= 0 && age <= TimerBroadcast::ageLimit && !std::signbit(age))
        written = std::to_chars(begin, end, qint64(age));
    else if (age >= 0.001 && age < TimerBroadcast::ageLimit)
        written = std::to_chars(begin, end, age, std::chars_format::fixed);
    if (written.ec == std::errc()) {
        text.length = written.ptr - begin;
        return text;
    }
    QByteArray other;
    json::appendNumber(other, age);
    const qsizetype length = std::min(other.size(), qsizetype(text.bytes.size()));
    std::copy_n(other.constData(), length, begin);
    text.length = length;
    return text;
}

// Appends `bytes` at `cursor`, returning the end.
char *put(char *cursor, QByteArrayView bytes)
{
    return std::copy_n(bytes.data(), bytes.size(), cursor);
}

bool sameBits(const std::optional<double> &a, const std::optional<double> &b)
{
    return a.has_value() == b.has_value() && (!a || std::bit_cast<quint64>(*a) == std::bit_cast<quint64>(*b));
}

} // namespace

SharingFeed::SharingFeed(QString hostName)
{
    TimerBroadcast empty;
    empty.hostName = std::move(hostName);
    // Only texts and the version: nothing here can fail to encode.
    const QByteArray whole = empty.encoded();
    Q_ASSERT(whole.endsWith(feedClosing));
    m_opening = whole.first(whole.size() - feedClosing.size()) + R"("timers":[)";
    m_closing = R"(],"version":1})";
}

void SharingFeed::forgetStore()
{
    m_store.reset();
    ++m_clocksVersion;
}

void SharingFeed::forgetAll()
{
    m_local.clear();
    forgetStore();
}

SharingFeed::Entry SharingFeed::makeEntry(WatchTimerSnapshot snapshot, const Selection &selected)
{
    Entry entry {std::move(snapshot), std::nullopt, true};
    if (!selected(entry.snapshot.id))
        return entry;
    // Made at the snapshot's own moment: what follows the moment is written per answer.
    std::optional<TimerBroadcast::Clock> clock
        = TimerBroadcast::makeClock(entry.snapshot, entry.snapshot.lastSourceSync);
    if (!clock)
        return entry;
    clock->age = 0;
    clock->available = false;
    EncodedClock encoded {TimerBroadcast::ClockTiming(entry.snapshot), std::nullopt};
    try {
        const QByteArray whole = json::write(clock->toJSON());
        if (whole.startsWith(clockOpening))
            encoded.rest = whole.sliced(clockOpening.size());
    } catch (const json::EncodingError &) {
    }
    entry.clock = std::move(encoded);
    return entry;
}

// The snapshot makes the same clock text: equal, and equal to the bit where the writer would
// tell -0 from 0.
bool SharingFeed::encodesTheSame(const WatchTimerSnapshot &a, const WatchTimerSnapshot &b)
{
    return a == b && sameBits(a.seconds, b.seconds) && sameBits(a.minimumSeconds, b.minimumSeconds)
        && sameBits(a.rate, b.rate) && sameBits(a.freshness, b.freshness);
}

std::optional<QByteArray> SharingFeed::answer(Date now, const QList<WatchTimerSnapshot> &localSnapshots,
    const std::function<QList<WatchTimerSnapshot>()> &storeSnapshots, const Selection &selected)
{
    // The same countdowns as the last answer unless a clock is made again.
    if (m_local.size() != localSnapshots.size()) {
        m_local.resize(localSnapshots.size());
        ++m_clocksVersion;
    }
    Clocks chosen;
    for (qsizetype i = 0; i < localSnapshots.size() && chosen.size() < clockLimit; ++i) {
        Entry &entry = m_local[i];
        if (!entry.made || !encodesTheSame(entry.snapshot, localSnapshots[i])) {
            entry = makeEntry(localSnapshots[i], selected);
            ++m_clocksVersion;
        }
        if (entry.clock)
            chosen.append(&*entry.clock);
    }
    if (!m_store) {
        QList<EncodedClock> clocks;
        for (WatchTimerSnapshot &snapshot : storeSnapshots()) {
            if (clocks.size() >= clockLimit)
                break;
            Entry entry = makeEntry(std::move(snapshot), selected);
            if (entry.clock)
                clocks.append(std::move(*entry.clock));
        }
        m_store = std::move(clocks);
        ++m_clocksVersion;
    }
    for (const EncodedClock &clock : std::as_const(*m_store)) {
        if (chosen.size() >= clockLimit)
            break;
        chosen.append(&clock);
    }

    Moments moments;
    for (const EncodedClock *clock : chosen) {
        if (!clock->rest)
            return std::nullopt;
        moments.append({std::bit_cast<quint64>(clock->timing.age(now)), clock->timing.available(now)});
    }
    if (m_answerVersion == m_clocksVersion && moments == m_moments)
        return m_answer;
    m_answer = write(chosen, moments);
    m_moments = std::move(moments);
    m_answerVersion = m_clocksVersion;
    return m_answer;
}

QByteArray SharingFeed::write(const Clocks &clocks, const Moments &moments) const
{
    // The ages first, so that the head (which needs the body's length) is written before the
    // body and nothing is copied twice.
    QVarLengthArray<AgeText, clockLimit> ages;
    qsizetype length = m_opening.size() + m_closing.size();
    for (qsizetype i = 0; i < clocks.size(); ++i) {
        ages.append(ageText(std::bit_cast<double>(moments[i].ageBits)));
        const QByteArrayView available = moments[i].available ? availableTrue : availableFalse;
        length += (i > 0 ? 1 : 0) + ageOpening.size() + ages.back().size() + available.size() + clocks[i]->rest->size();
    }
    // Sized once and filled in place: no growth checks per piece.
    QByteArray answer = makeSharingAnswerHead("application/json", length);
    const qsizetype headLength = answer.size();
    answer.resize(headLength + length);
    char *cursor = put(answer.data() + headLength, m_opening);
    for (qsizetype i = 0; i < clocks.size(); ++i) {
        if (i > 0)
            *cursor++ = ',';
        cursor = put(cursor, ageOpening);
        cursor = put(cursor, ages[i].view());
        cursor = put(cursor, moments[i].available ? availableTrue : availableFalse);
        cursor = put(cursor, *clocks[i]->rest);
    }
    cursor = put(cursor, m_closing);
    Q_ASSERT(cursor == answer.constData() + answer.size());
    return answer;
}

} // namespace veltrane
