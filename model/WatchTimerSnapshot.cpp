/*
 * Validates a countdown snapshot and turns it into what a display shows: a value, a caption and a
 * metric label. estimatedSeconds() carries the reported value forward to the given time, and
 * statusText() builds on it and on isFresh() to choose one caption by priority. The two windows
 * start at different moments: freshness is measured from lastSourceSync, the carried time from
 * referenceAt.
 */
#include "model/WatchTimerSnapshot.h"

#include "model/SharedTimerAction.h"
#include "model/SharedTimerMetric.h"
#include "model/SharedTimerState.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr QStringView resiProvider = u"resi";

bool isFiniteWithin(const std::optional<double> &value, double magnitude)
{
    // An absent value passes; NaN and infinities do not.
    return !value || (std::isfinite(*value) && std::fabs(*value) <= magnitude);
}

bool isFiniteDate(Date date)
{
    return std::isfinite(date.timeIntervalSinceReferenceDate());
}

bool fitsLength(QStringView text, qsizetype limit)
{
    return graphemeCount(text) <= limit;
}

// Metrics whose value moves with time. For others, such as duration, estimatedSeconds() returns
// the reported value unchanged.
bool isCountingMetric(QStringView metric)
{
    return metric == u"remaining" || metric == u"elapsed" || metric == u"playbackRemaining";
}

} // namespace

bool WatchTimerSnapshot::isValid() const
{
    if (id.isEmpty() || !fitsLength(id, idLengthLimit))
        return false;
    if (!fitsLength(name, nameLengthLimit) || !fitsLength(source, sourceLengthLimit)
        || !fitsLength(provider, providerLengthLimit))
        return false;
    if (!preference.isValid())
        return false;
    if (!fromRawValue<SharedTimerMetric>(metric) || !fromRawValue<SharedTimerState>(state))
        return false;
    if (!isFiniteWithin(seconds, secondsMagnitudeLimit))
        return false;
    // -0 >= 0 holds, so a negative zero passes as zero; NaN fails every comparison.
    if (!std::isfinite(rate) || !(rate >= 0) || rate > rateLimit)
        return false;
    if (!isFiniteDate(referenceAt) || !isFiniteDate(lastSourceSync) || (expectedEnd && !isFiniteDate(*expectedEnd)))
        return false;
    if (!std::isfinite(freshness) || !(freshness >= 0) || freshness > freshnessLimit)
        return false;
    if (targetID && !fitsLength(*targetID, targetIDLengthLimit))
        return false;
    if (controls) {
        if (controls->size() > controlCountLimit)
            return false;
        const bool allKnown = std::all_of(controls->cbegin(), controls->cend(),
            [](const QString &control) { return fromRawValue<SharedTimerAction>(control).has_value(); });
        if (!allKnown)
            return false;
        // An empty list of controls is accepted without a token.
        if (!controls->isEmpty() && !controlToken)
            return false;
    }
    return isFiniteWithin(minimumSeconds, secondsMagnitudeLimit);
}

bool WatchTimerSnapshot::isFresh(std::optional<Date> time) const
{
    if (!sourceConnected || !time)
        return false;
    const double interval = (*time - lastSourceSync).count();
    // With freshness 10 and a sync at 100, times from 98 to 110 are fresh. A NaN interval fails
    // both comparisons and counts as not fresh.
    return interval >= -freshnessLeeway && interval <= freshness;
}

std::optional<double> WatchTimerSnapshot::estimatedSeconds(std::optional<Date> time) const
{
    if (!seconds)
        return std::nullopt;
    // These cases return the value as reported, and minimumSeconds is not applied to it.
    if (!time || !estimate || (state != u"running" && state != u"overtime") || !isCountingMetric(metric))
        return seconds;

    // Never carry a value further than the window in which its source counts as current.
    double elapsed = (*time - referenceAt).count();
    if (elapsed > freshness)
        elapsed = freshness;
    // Written as a negated test so that NaN becomes 0 too, along with times before referenceAt.
    if (!(elapsed > 0))
        elapsed = 0;

    // For 30 seconds at rate 1, 5 seconds later gives 35 when elapsed and 25 otherwise; with
    // freshness 3 the results are 33 and 27.
    const double value = metric == u"elapsed" ? *seconds + elapsed * rate : *seconds - elapsed * rate;
    if (minimumSeconds && !(value >= *minimumSeconds))
        return minimumSeconds;
    return value;
}

std::optional<QString> WatchTimerSnapshot::statusText(std::optional<Date> time) const
{
    // The order of these checks sets the priority: a missing value comes first, then a missing
    // time, then stale data, so the later captions describe only fresh values.
    if (!seconds) {
        if (provider == resiProvider && noUpcomingCue.value_or(false))
            return noUpcomingCueText(time);
        return u"Timing unavailable"_s;
    }
    if (!time)
        return u"Sync needed"_s;
    if (!isFresh(time))
        return u"Out of date"_s;
    // Tested before waitingForStart, so a running Resi estimate gets its caption even while that
    // flag is set.
    if (provider == resiProvider && estimate && state == u"running") {
        const std::optional<double> value = estimatedSeconds(time);
        return value && *value < 0 ? u"Past reported cue \u00B7 estimated"_s : u"Estimated"_s;
    }
    if (waitingForStart.value_or(false))
        return u"Starts in"_s;
    if (state == u"paused")
        return u"Paused"_s;
    if (state == u"stopped")
        return u"Stopped"_s;
    if (state == u"unknown")
        return u"State unavailable"_s;
    // An elapsed clock gets no caption here, so a negative elapsed value is not called overtime.
    if (metric == u"elapsed")
        return std::nullopt;
    const std::optional<double> value = estimatedSeconds(time);
    if (value && *value < 0)
        return u"Overtime"_s;
    return std::nullopt;
}

std::optional<QString> WatchTimerSnapshot::noUpcomingCueText(std::optional<Date> time) const
{
    if (provider != resiProvider || seconds || !noUpcomingCue.value_or(false))
        return std::nullopt;
    return isFresh(time) ? u"No upcoming cues"_s : u"Disconnected"_s;
}

QString WatchTimerSnapshot::metricLabel() const
{
    if (metric == u"remaining")
        return u"Remaining"_s;
    if (metric == u"elapsed")
        return u"Elapsed"_s;
    if (metric == u"playbackRemaining")
        return u"Playback remaining"_s;
    if (metric == u"duration")
        return u"Configured duration"_s;
    return u"Time not reported"_s;
}

} // namespace veltrane
