/*
 * Turns the held room state into readings, one timer object at a time, and keeps nothing between
 * calls. The timer named by the playback status takes its seconds and state from that status; the
 * others show only a configured length. The room's times are in milliseconds and readings are in
 * seconds. The metric has to be set before readPlayback runs, since it decides which seconds are
 * computed.
 */
#include "readers/StagetimerReading.h"

#include "model/SharedTimerSource.h"
#include "platform/Text.h"
#include "readers/JSONValueHelpers.h"

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

SharedTimerMetric appearanceMetric(const QString &appearance)
{
    if (appearance == u"COUNTUP"_s || appearance == u"COUNTUP_TOD"_s)
        return SharedTimerMetric::elapsed;
    if (appearance == u"COUNTDOWN"_s || appearance == u"COUNTDOWN_TOD"_s)
        return SharedTimerMetric::remaining;
    // An unknown metric leaves the reading without seconds and stops extrapolation, though
    // readPlayback can still set its state.
    return SharedTimerMetric::unknown;
}

// The room also sends 1 and 0 for its running flag.
bool isRunning(const QJsonObject &playback)
{
    const QJsonValue running = playback.value(u"running"_s);
    if (running.isBool())
        return running.toBool();
    // A missing flag or any number other than 1 means not running, as an empty optional never
    // equals 1.0.
    return jsonNumberUnder(playback, u"running"_s) == 1.0;
}

// Seconds and state of the current timer, all on the room server's clock: a running timer is
// measured against the status's own "server_time", a paused one against its "pause".
void readPlayback(const QJsonObject &playback, bool running, SharedTimerReading &reading)
{
    // Cleared first, so that each early return below leaves a reading with no seconds and an
    // unknown state.
    reading.seconds.reset();
    reading.state = SharedTimerState::unknown;
    const std::optional<double> finish = jsonNumberUnder(playback, u"finish"_s);
    if (!finish || *finish <= 0)
        return;
    const std::optional<double> start = jsonNumberUnder(playback, u"start"_s);
    if (!start)
        return;
    const std::optional<double> reference = jsonNumberUnder(playback, running ? u"server_time"_s : u"pause"_s);
    if (!reference || *reference <= 0)
        return;

    // With start 10000, finish 70000 and a reference of 25000, a countdown has 45 seconds left and
    // a count-up shows 15.
    if (reading.metric == SharedTimerMetric::remaining)
        reading.seconds = (*finish - *reference) / 1000.0;
    else if (reading.metric == SharedTimerMetric::elapsed)
        reading.seconds = (*reference - *start) / 1000.0;

    if (running) {
        // Only a countdown can be in overtime: with finish 70000 and server_time 75000 it reads -5
        // seconds. A count-up past its finish is still running.
        const bool overtime = reading.metric == SharedTimerMetric::remaining && reading.seconds && *reading.seconds < 0;
        reading.state = overtime ? SharedTimerState::overtime : SharedTimerState::running;
    } else {
        // A pause time equal to the start means that none of the timer has been used, so it is
        // stopped and not paused.
        reading.state = *reference == *start ? SharedTimerState::stopped : SharedTimerState::paused;
    }
}

} // namespace

QList<SharedTimerReading> readStagetimerTimers(const SharedTimerSource &source, Date now, const StagetimerState &state)
{
    const std::optional<QString> currentID = jsonTextUnder(state.playback, u"timer_id"_s);
    QList<SharedTimerReading> readings;
    readings.reserve(state.timers.size());
    for (const QJsonObject &timer : state.timers) {
        std::optional<SharedTimerReading> reading = readStagetimerTimer(timer, currentID, state, source.id, now);
        if (reading && reading->isValid())
            readings.append(std::move(*reading));
    }
    return readings;
}

std::optional<SharedTimerReading> readStagetimerTimer(const QJsonObject &timer, const std::optional<QString> &currentID,
    const StagetimerState &state, const QUuid &sourceID, Date now)
{
    const std::optional<QString> id = jsonTextUnder(timer, u"_id"_s);
    if (!id || id->isEmpty())
        return std::nullopt;

    SharedTimerReading reading;
    reading.sourceID = sourceID;
    reading.timerID = *id;
    reading.title
        = graphemePrefix(jsonTextUnder(timer, u"name"_s).value_or(u"Timer"_s), SharedTimerReading::titleLengthLimit);
    reading.rate = 1.0;
    reading.available = true;

    // The id holds a value here, so a status without "timer_id" differs from it and every timer
    // takes this branch.
    if (currentID != id) {
        if (const auto duration = jsonTextUnder(timer, u"duration"_s))
            reading.seconds = parseClockText(*duration);
        reading.metric = SharedTimerMetric::duration;
        reading.state = SharedTimerState::unknown;
        reading.extrapolate = false;
        reading.sampledAt = now;
        reading.capabilities = {SharedTimerAction::start, SharedTimerAction::reset};
        return reading;
    }

    const bool running = isRunning(state.playback);
    reading.metric = appearanceMetric(jsonTextUnder(timer, u"appearance"_s).value_or(u"COUNTDOWN"_s));
    // The seconds were true when the status arrived. Stamping a 10-second-old status with the
    // current time would claim that its 45 seconds are left now.
    reading.sampledAt = state.playbackSampledAt.value_or(now);
    reading.capabilities
        = {SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::reset, SharedTimerAction::adjust};
    // A paused timer must not advance, and an unknown metric has no seconds to advance from.
    reading.extrapolate = running && reading.metric != SharedTimerMetric::unknown;
    readPlayback(state.playback, running, reading);
    return reading;
}

} // namespace veltrane
