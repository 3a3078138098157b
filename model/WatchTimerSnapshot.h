#pragma once

#include "model/WatchTimerPreference.h"
#include "platform/Date.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace veltrane {

// The display form of one countdown that every output consumes: what its source last reported,
// when, how far it may be carried forward and how it is captioned. A plain value built afresh on
// every query; nothing in it refers back to the store. Every time-dependent operation takes the
// time to evaluate at (absent when the caller has none) and never reads a clock itself.
//
// Equality compares all fields; doubles (and dates) compare numerically, so a snapshot holding
// NaN never equals anything, itself included. The displays rely on that to redraw such a value.
struct WatchTimerSnapshot {
    static constexpr qsizetype idLengthLimit = 256;
    static constexpr qsizetype nameLengthLimit = 256;
    static constexpr qsizetype sourceLengthLimit = 512;
    static constexpr qsizetype providerLengthLimit = 64;
    static constexpr qsizetype targetIDLengthLimit = 256;
    static constexpr qsizetype controlCountLimit = 5;
    // One year of seconds: the largest magnitude of `seconds` and `minimumSeconds`.
    static constexpr double secondsMagnitudeLimit = 31'536'000.0;
    static constexpr double rateLimit = 10.0;
    static constexpr double freshnessLimit = 120.0;
    // A source clock slightly ahead of ours still counts as current.
    static constexpr double freshnessLeeway = 2.0;

    // For store countdowns: upper-case source UUID text, ":" and the timer id.
    QString id;
    QUuid sourceID;
    QString name;
    // Display name of the source.
    QString source;
    // Raw value of a SharedTimerProvider for store countdowns; "resi" selects the Resi captions.
    QString provider;
    // Raw value of a SharedTimerMetric.
    QString metric;
    // Raw value of a SharedTimerState.
    QString state;
    // As it stood at `referenceAt`; absent when the source reported no time.
    std::optional<double> seconds;
    // Countdown seconds per real second.
    double rate = 1.0;
    Date referenceAt;
    Date lastSourceSync;
    std::optional<Date> expectedEnd;
    // Whether `seconds` may be carried forward from `referenceAt`.
    bool estimate = false;
    // Seconds after `lastSourceSync` during which the values count as current.
    double freshness = 0;
    bool sourceConnected = false;
    WatchTimerPreference preference;
    // Lower bound of any carried-forward value.
    std::optional<double> minimumSeconds;
    std::optional<bool> waitingForStart;
    std::optional<QString> targetID;
    // Stands for the current set of offered controls; required whenever controls are offered.
    std::optional<QUuid> controlToken;
    // Raw values of SharedTimerAction.
    std::optional<QStringList> controls;
    // A Resi countdown with no next cue to count down to.
    std::optional<bool> noUpcomingCue;

    bool isValid() const;

    // Connected, `time` given, and `time` - `lastSourceSync` within [-2 s, freshness].
    bool isFresh(std::optional<Date> time) const;

    // The value at `time`: carried forward at `rate` for at most `freshness` seconds past
    // `referenceAt` when the snapshot allows it, never below `minimumSeconds`.
    std::optional<double> estimatedSeconds(std::optional<Date> time) const;

    // The caption shown next to or instead of the clock; absent when the clock needs none.
    std::optional<QString> statusText(std::optional<Date> time) const;

    // For a Resi countdown without seconds that has no upcoming cue: "No upcoming cues" while
    // fresh, else "Disconnected". Absent for every other snapshot.
    std::optional<QString> noUpcomingCueText(std::optional<Date> time) const;

    QString metricLabel() const;

    bool operator==(const WatchTimerSnapshot &) const = default;
};

} // namespace veltrane
