#pragma once

#include "model/SharedTimerMetric.h"
#include "model/SharedTimerReading.h"
#include "model/SharedTimerState.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

struct WatchTimerSnapshot;

// The feed in which one Mac shares its countdowns on the local network ("/api/veltrane/v1/timers"),
// read back by other Macs, the phone edition and the viewer page:
//
//   {"version": 1, "hostName": "...", "timers": [Clock, ...]}
//
// No identifier of the sharing Mac's sources travels in clear: each clock is named by the SHA-256
// of its snapshot id. Timing is relative to the moment of the answer (`age`), so a reader places
// every sample on its own clock and no two machines need to agree on the time.
struct TimerBroadcast {
    static constexpr qint64 currentVersion = 1;
    static constexpr qsizetype hostNameLengthLimit = 128;
    static constexpr qsizetype clockCountLimit = 32;
    static constexpr qsizetype clockIDLength = 64;
    // One day: an older value is of no use to anyone.
    static constexpr double ageLimit = 86'400.0;

    // One shared countdown. Absent optionals are left out of the JSON, never written as null.
    struct Clock {
        // Lower-case hex SHA-256 of the UTF-8 snapshot id.
        QString id;
        QString name;
        SharedTimerMetric metric = SharedTimerMetric::unknown;
        SharedTimerState state = SharedTimerState::unknown;
        // As of the last source sync; absent when unknown.
        std::optional<double> seconds;
        double rate = 1.0;
        // Seconds from the last source sync to the moment the feed was built.
        double age = 0;
        // Seconds after the last source sync during which the value may still be shown.
        double freshness = 1;
        // The value advances at `rate` and readers carry it forward.
        bool moving = false;
        // The sharing Mac considered the timing current when it built the feed.
        bool available = false;
        std::optional<double> minimumSeconds;
        std::optional<bool> waitingForStart;
        // Comes from a Resi Studio source on the sharing Mac: an estimate, not a reported time.
        bool resiPreview = false;

        QJsonObject toJSON() const;
        // Strict: every required key with its type, known metric and state texts. Throws
        // json::DecodingError.
        static Clock fromJSON(const QJsonValue &value);

        bool operator==(const Clock &) const = default;
    };

    qint64 version = currentVersion;
    QString hostName;
    QList<Clock> timers;

    QJsonObject toJSON() const;
    // Throws json::DecodingError; unknown keys are ignored.
    static TimerBroadcast fromJSON(const QJsonValue &value);

    // The body of an answer. Throws json::EncodingError when a number is not finite: the whole
    // answer fails rather than carrying a null where a reader expects a number.
    QByteArray encoded() const;
    // Throws json::DecodingError.
    static TimerBroadcast decode(QByteArrayView body);

    // The clock for one snapshot at `now` (the same `now` for every snapshot of one answer), or
    // none when the snapshot cannot be shared.
    static std::optional<Clock> makeClock(const WatchTimerSnapshot &snapshot, Date now);

    // What of a snapshot the moment of the answer acts on: a clock's `age` and `available` are
    // made from it, the rest of the clock from the snapshot alone.
    struct ClockTiming {
        Date lastSourceSync;
        double freshness = 1;
        // The snapshot has seconds and its source is connected.
        bool canBeAvailable = false;

        explicit ClockTiming(const WatchTimerSnapshot &snapshot);
        double age(Date now) const;
        bool available(Date now) const;
    };

    // The readings of a feed for the receiving source `sourceID`, in feed order. `latency` is how
    // much older than `now` the answer is (the caller's estimate, e.g. half the round trip).
    // Clocks marked as Resi previews are left out unless `includeResiPreviews`. Throws
    // SharedTimerError::response for any fault of the feed and keeps nothing of it then.
    QList<SharedTimerReading> makeReadings(
        const QUuid &sourceID, Date now, bool includeResiPreviews, double latency) const;

    bool operator==(const TimerBroadcast &) const = default;
};

} // namespace veltrane
