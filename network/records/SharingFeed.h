#pragma once

#include "model/WatchTimerSnapshot.h"
#include "network/records/TimerBroadcast.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVarLengthArray>

#include <functional>
#include <optional>

namespace veltrane {

// The feed's whole answer (head and body), kept between requests. The clocks are made once per
// change of the shared countdowns, each encoded up to its two values that follow the moment of
// the answer (`age`, `available`); a request computes only those values, and when they and the
// countdowns are what the last answer was made of, it gets that answer's very bytes (shared, not
// copied). Either way the bytes are those of makeSharingAnswer over TimerBroadcast::encoded()
// for the same moment.
//
// The built-in countdowns are read afresh for every request (their state follows the clock):
// each keeps its clock while its snapshot encodes the same. The store's are taken once, when
// first needed after forgetStore().
//
// Main thread only (the sharing server's).
class SharingFeed {
public:
    static constexpr qsizetype clockLimit = TimerBroadcast::clockCountLimit;

    // Whether a countdown id is shared (automatic sharing, or the hand-picked ones).
    using Selection = std::function<bool(const QString &id)>;

    explicit SharingFeed(QString hostName);

    // The answer at `now`: the built-in countdowns' `localSnapshots` (at `now`) first, then the
    // store's, the selected ones that make clocks, at most 32. None when a clock cannot be
    // encoded (a number that is not finite): the whole answer fails.
    std::optional<QByteArray> answer(Date now, const QList<WatchTimerSnapshot> &localSnapshots,
        const std::function<QList<WatchTimerSnapshot>()> &storeSnapshots, const Selection &selected);

    // The store's countdowns changed: taken again for the next answer.
    void forgetStore();
    // The selection changed: every clock is made again.
    void forgetAll();

private:
    // One clock of the feed, encoded but for its first two values.
    struct EncodedClock {
        TimerBroadcast::ClockTiming timing;
        // The text after `{"age":<age>,"available":<bool>,`, through the closing brace; none
        // when the clock cannot be encoded.
        std::optional<QByteArray> rest;
    };
    // What one snapshot gave: its clock, or none when it is not shared or makes no clock.
    struct Entry {
        WatchTimerSnapshot snapshot;
        std::optional<EncodedClock> clock;
        // False until made from a snapshot.
        bool made = false;
    };

    static Entry makeEntry(WatchTimerSnapshot snapshot, const Selection &selected);
    static bool encodesTheSame(const WatchTimerSnapshot &a, const WatchTimerSnapshot &b);
    struct Moment {
        quint64 ageBits = 0;
        bool available = false;
        bool operator==(const Moment &) const = default;
    };
    // Of one answer, kept on the stack: a request allocates nothing for them.
    using Clocks = QVarLengthArray<const EncodedClock *, clockLimit>;
    using Moments = QVarLengthArray<Moment, clockLimit>;
    QByteArray write(const Clocks &clocks, const Moments &moments) const;

    // `{"hostName":"…","timers":[` and `],"version":1}`.
    QByteArray m_opening;
    QByteArray m_closing;
    QList<Entry> m_local;
    std::optional<QList<EncodedClock>> m_store;
    // The per-moment values the last answer was written with, its clocks in feed order.
    Moments m_moments;
    // Bumped whenever a kept clock is made again: the last answer no longer holds.
    quint64 m_clocksVersion = 0;
    quint64 m_answerVersion = ~quint64(0);
    QByteArray m_answer;
};

} // namespace veltrane
