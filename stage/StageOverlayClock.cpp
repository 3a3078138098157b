/*
 * Builds the clock the overlay page shows, either as a fixed sample or from a live snapshot. The
 * live path asks StageMessageText for its text first and falls back to it when there is no time to
 * show; otherwise it splits the result into title, clock, status word and phase. toJSON then
 * encodes either kind.
 */
#include "stage/StageOverlayClock.h"

#include "model/ClockText.h"
#include "platform/Json.h"
#include "stage/StageMessageText.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

std::optional<StageOverlayClock> StageOverlayClock::makeSampleClock(Preview preview)
{
    const QString sampleTitle = u"Service 2 Merge Out"_s;
    switch (preview) {
    case Preview::selected:
        return std::nullopt;
    case Preview::countdown:
        return StageOverlayClock {sampleTitle, u"2:30"_s, QString(), Phase::running};
    case Preview::low:
        return StageOverlayClock {sampleTitle, u"0:07"_s, QString(), Phase::low};
    case Preview::overtime:
        return StageOverlayClock {sampleTitle, u"\u22120:08"_s, QString(), Phase::overtime};
    case Preview::status:
        return StageOverlayClock {u"Next cue"_s, QString(), u"No upcoming cues"_s, Phase::status};
    }
    return std::nullopt;
}

StageOverlayClock StageOverlayClock::makeFromSnapshot(
    const std::optional<WatchTimerSnapshot> &snapshot, Date now, qint64 lowTimeSeconds)
{
    // The Stage Message's own verdict on the countdown is what the status line shows whenever no
    // time can be.
    const QString fallback = StageMessageText::makeText(snapshot, now, StageMessageText::Format::countdown);
    const QString title = snapshot ? snapshot->name : QString();
    const StageOverlayClock statusClock {title, QString(), fallback, Phase::status};

    if (!snapshot || !snapshot->isValid() || !snapshot->seconds || !snapshot->isFresh(now))
        return statusClock;
    const std::optional<double> seconds = snapshot->estimatedSeconds(now);
    // The text comparison catches a fresh snapshot in state "unknown" that countdownText refuses
    // to show. It depends on the exact wording in StageMessageText, so the two must change
    // together.
    if (!seconds || fallback == u"Timing unavailable")
        return statusClock;

    // Same order of tests as in countdownText, but the word goes into its own field without the
    // dot. It stays empty for other states.
    QString status;
    if (snapshot->waitingForStart.value_or(false))
        status = u"Starts in"_s;
    else if (snapshot->state == u"paused")
        status = u"Paused"_s;
    else if (snapshot->state == u"stopped")
        status = u"Stopped"_s;
    else if (snapshot->state == u"unknown")
        status = u"Reported"_s;

    // The phase follows the unrounded seconds. With lowTimeSeconds at 30, 30.0 is running, 29.9
    // and 0 are low, and -0.5 is overtime. A limit of zero or less leaves no low phase.
    Phase phase = Phase::running;
    if (*seconds < 0)
        phase = Phase::overtime;
    else if (*seconds < double(lowTimeSeconds))
        phase = Phase::low;
    return StageOverlayClock {title, formatClockText(*seconds), status, phase};
}

QJsonObject StageOverlayClock::toJSON() const
{
    // All four keys are written in every phase; a text that is not set goes out as an empty
    // string.
    return QJsonObject {
        {u"title"_s, title},
        {u"countdown"_s, countdown},
        {u"status"_s, status},
        {u"phase"_s, json::enumToJSON(phase)},
    };
}

} // namespace veltrane
