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

// An age as the JSON writer writes it. Most ages are fractional seconds from 1 s to a day: for
// those the writer's text is the shortest digits that read back the same, in fixed notation,
// which std::to_chars gives without an allocation. Every other value takes the writer's own path.
AgeText ageText(double age)
{
    AgeText text;
    if (age >= 1 && age < TimerBroadcast::ageLimit && age != std::trunc(age)) {
        const std::to_chars_result written
            = std::to_chars(text.bytes.data(), text.bytes.data() + text.bytes.size(), age, std::chars_format::fixed);
        if (written.ec == std::errc()) {
            text.length = written.ptr - text.bytes.data();
            return text;
        }
    }
    QByteArray other;
    json::appendNumber(other, age);
    const qsizetype length = std::min(other.size(), qsizetype(text.bytes.size()));
    std::copy_n(other.constData(), length, text.bytes.data());
    text.length = length;
    return text;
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
    QList<const EncodedClock *> chosen;
    chosen.reserve(clockLimit);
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

    QList<Moment> moments;
    moments.reserve(chosen.size());
    for (const EncodedClock *clock : std::as_const(chosen)) {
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

QByteArray SharingFeed::write(const QList<const EncodedClock *> &clocks, const QList<Moment> &moments) const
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
    QByteArray answer = makeSharingAnswerHead("application/json", length);
    answer += m_opening;
    for (qsizetype i = 0; i < clocks.size(); ++i) {
        if (i > 0)
            answer += ',';
        answer += ageOpening;
        answer += ages[i].view();
        answer += moments[i].available ? availableTrue : availableFalse;
        answer += *clocks[i]->rest;
    }
    answer += m_closing;
    return answer;
}

} // namespace veltrane
