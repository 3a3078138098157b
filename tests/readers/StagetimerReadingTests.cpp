/*
 * Checks how a room's timers and playback status become SharedTimerReading values. A timer named
 * by the status as current gets its seconds from the playback, measured on the server's clock and
 * stamped with the moment the status arrived; the others show their own duration, stamped with the
 * time of reading. readStagetimerTimer is given the current id directly, while
 * readStagetimerTimers finds it in the playback's `timer_id` and returns a list in room order,
 * leaving out timers that cannot give a valid reading.
 */
#include "tests/support/QtPrinters.h"

#include "model/SharedTimerSource.h"
#include "readers/StagetimerReading.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

const Date now = Date::fromReferenceSeconds(800'000'000);
// Four seconds before `now`, so a reading stamped with the arrival of the status can be told from
// one stamped with the time of reading.
const Date statusArrived = now - Duration(4);

// Each call creates a new random id, so a test that compares `sourceID` has to keep one source and
// use it throughout.
SharedTimerSource stagetimerSource()
{
    SharedTimerSource source;
    source.id = QUuid::createUuid();
    source.provider = SharedTimerProvider::stagetimer;
    source.endpoint = URL::fromText(u"http://192.168.77.5:3000/api/v1"_s).value();
    source.roomID = u"ROOM-1"_s;
    return source;
}

// The id is inserted last and so wins over an `_id` in `extra`.
QJsonObject timer(const QString &id, QJsonObject extra = {})
{
    extra.insert(u"_id"_s, id);
    return extra;
}

QStringList idsOf(const QList<SharedTimerReading> &readings)
{
    QStringList ids;
    for (const SharedTimerReading &reading : readings)
        ids.append(reading.timerID);
    return ids;
}

// Only the current timer can be paused or adjusted; the others can be started and reset. The
// current set is expected in every playback state, even when the seconds are unknown.
const std::set<SharedTimerAction> currentActions {
    SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::reset, SharedTimerAction::adjust};
const std::set<SharedTimerAction> otherActions {SharedTimerAction::start, SharedTimerAction::reset};

} // namespace

// A running timer is measured at `server_time`, one that is not running at `pause`, both in
// milliseconds. Remaining time is finish minus that moment: (100000 - 40000) / 1000 = 60, or
// (100000 - 55000) / 1000 = 45 when paused. Elapsed time is that moment minus start: (70000 -
// 10000) / 1000 = 60.
TEST(StagetimerReading, CurrentTimerReadsThePlaybackOnTheServerClock)
{
    struct Case {
        const char *name;
        QJsonValue appearance; // Undefined: no key
        QJsonObject playback;
        // Empty when a needed field is missing, zero or not a number. `start` is needed even for a
        // countdown, whose result does not use it.
        std::optional<double> seconds;
        SharedTimerMetric metric;
        // A countdown below zero is overtime: at server time 130000 with finish 100000 it shows
        // -30. A count-up stays running even when past its finish or, for the time of day, at -20.
        // Pause equal to start means stopped, any other pause means paused. Missing seconds make
        // the state unknown, except under an unknown appearance, where it is kept.
        SharedTimerState state;
        // Follows the running flag and not the presence of seconds: a running timer without a
        // finish still expects true. An unknown appearance turns it off, because there is no known
        // direction to count in.
        bool extrapolate;
    };
    const QJsonValue none = QJsonValue::Undefined;
    // The flag is a JSON value so that cases can pass numbers and texts. Only true and 1 count as
    // running; 2 and the text "true" do not.
    const auto running = [](QJsonValue flag, QJsonObject playback) {
        playback.insert(u"running"_s, flag);
        return playback;
    };
    const Case cases[] = {
        {"countdown running", none, running(true, {{u"finish"_s, 100000}, {u"start"_s, 7}, {u"server_time"_s, 40000}}),
            60, SharedTimerMetric::remaining, SharedTimerState::running, true},
        {"countdown past its finish", u"COUNTDOWN"_s,
            running(true, {{u"finish"_s, 100000}, {u"start"_s, 0}, {u"server_time"_s, 130000}}), -30,
            SharedTimerMetric::remaining, SharedTimerState::overtime, true},
        {"count-up running", u"COUNTUP"_s,
            running(true, {{u"finish"_s, 20000}, {u"start"_s, 10000}, {u"server_time"_s, 70000}}), 60,
            SharedTimerMetric::elapsed, SharedTimerState::running, true},
        {"time-of-day count-up is never overtime", u"COUNTUP_TOD"_s,
            running(1, {{u"finish"_s, 20000}, {u"start"_s, 90000}, {u"server_time"_s, 70000}}), -20,
            SharedTimerMetric::elapsed, SharedTimerState::running, true},
        {"stopped: paused at its start", u"COUNTDOWN_TOD"_s,
            running(
                false, {{u"finish"_s, 100000}, {u"start"_s, 40000}, {u"pause"_s, 40000}, {u"server_time"_s, 90000}}),
            60, SharedTimerMetric::remaining, SharedTimerState::stopped, false},
        {"paused", none, running(0, {{u"finish"_s, 100000}, {u"start"_s, 40000}, {u"pause"_s, 55000}}), 45,
            SharedTimerMetric::remaining, SharedTimerState::paused, false},
        {"running absent counts as not running", none, {{u"finish"_s, 100000}, {u"start"_s, -5}, {u"pause"_s, 55000}},
            45, SharedTimerMetric::remaining, SharedTimerState::paused, false},
        {"running as text counts as not running", none,
            running(u"true"_s, {{u"finish"_s, 100000}, {u"start"_s, 1}, {u"pause"_s, 1}, {u"server_time"_s, 40000}}),
            99.999, SharedTimerMetric::remaining, SharedTimerState::stopped, false},
        {"running as 2 counts as not running", none,
            running(2, {{u"finish"_s, 100000}, {u"start"_s, 1}, {u"pause"_s, 1}, {u"server_time"_s, 40000}}), 99.999,
            SharedTimerMetric::remaining, SharedTimerState::stopped, false},
        {"unknown appearance keeps the state", u"CLOCK"_s,
            running(true, {{u"finish"_s, 100000}, {u"start"_s, 0}, {u"server_time"_s, 130000}}), std::nullopt,
            SharedTimerMetric::unknown, SharedTimerState::running, false},
        {"appearance compared exactly", u"countdown"_s,
            running(false, {{u"finish"_s, 100000}, {u"start"_s, 0}, {u"pause"_s, 5}}), std::nullopt,
            SharedTimerMetric::unknown, SharedTimerState::paused, false},
        {"appearance not a text is a countdown", 3,
            running(true, {{u"finish"_s, 100000}, {u"start"_s, 0}, {u"server_time"_s, 40000}}), 60,
            SharedTimerMetric::remaining, SharedTimerState::running, true},
        {"no finish", none, running(true, {{u"start"_s, 0}, {u"server_time"_s, 40000}}), std::nullopt,
            SharedTimerMetric::remaining, SharedTimerState::unknown, true},
        {"finish 0", none, running(true, {{u"finish"_s, 0}, {u"start"_s, 0}, {u"server_time"_s, 40000}}), std::nullopt,
            SharedTimerMetric::remaining, SharedTimerState::unknown, true},
        {"finish as Boolean", none, running(true, {{u"finish"_s, true}, {u"start"_s, 0}, {u"server_time"_s, 40000}}),
            std::nullopt, SharedTimerMetric::remaining, SharedTimerState::unknown, true},
        {"no start", none, running(true, {{u"finish"_s, 100000}, {u"server_time"_s, 40000}}), std::nullopt,
            SharedTimerMetric::remaining, SharedTimerState::unknown, true},
        {"running without server time", none, running(true, {{u"finish"_s, 100000}, {u"start"_s, 0}, {u"pause"_s, 5}}),
            std::nullopt, SharedTimerMetric::remaining, SharedTimerState::unknown, true},
        {"paused without pause", none, running(false, {{u"finish"_s, 100000}, {u"start"_s, 0}, {u"server_time"_s, 5}}),
            std::nullopt, SharedTimerMetric::remaining, SharedTimerState::unknown, false},
        {"pause 0", none, running(false, {{u"finish"_s, 100000}, {u"start"_s, 0}, {u"pause"_s, 0}}), std::nullopt,
            SharedTimerMetric::remaining, SharedTimerState::unknown, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // The duration of 600 seconds appears in none of the expected results: a current timer
        // whose playback cannot be read shows no seconds instead of falling back to it.
        QJsonObject current = timer(u"a"_s, {{u"duration"_s, u"10:00"_s}});
        if (!test.appearance.isUndefined())
            current.insert(u"appearance"_s, test.appearance);
        StagetimerState state {{current}, test.playback, statusArrived};
        // `now` is four seconds after the status arrived, yet 60 is expected and not 56. The
        // reading holds the value at the sampling moment and leaves advancing it to whoever uses
        // `sampledAt` and `extrapolate`.
        const auto reading = readStagetimerTimer(current, u"a"_s, state, QUuid(), now);
        ASSERT_TRUE(reading.has_value());
        // Fatal on a mismatch, so that the dereference below only happens when the reading really
        // has seconds.
        ASSERT_EQ(reading->seconds.has_value(), test.seconds.has_value());
        if (test.seconds) {
            EXPECT_DOUBLE_EQ(*reading->seconds, *test.seconds);
        }
        EXPECT_EQ(reading->metric, test.metric);
        EXPECT_EQ(reading->state, test.state);
        EXPECT_EQ(reading->extrapolate, test.extrapolate);
        EXPECT_EQ(reading->sampledAt, statusArrived);
        EXPECT_EQ(reading->capabilities, currentActions);
    }
}

// The duration must be a text: 10:00 gives 10 * 60 = 600 and 1:00:05 gives 3600 + 5 = 3605, but
// the number 600 is not accepted. An unreadable duration costs only the seconds; the reading
// itself remains.
TEST(StagetimerReading, OtherTimersShowTheirDuration)
{
    const std::pair<QJsonValue, std::optional<double>> cases[] = {
        {u"10:00"_s, 600},
        {u"1:00:05"_s, 3605},
        {u"ten minutes"_s, std::nullopt},
        {600, std::nullopt},
        {QJsonValue::Undefined, std::nullopt},
    };
    // The playback runs but belongs to timer a, so none of it may reach b. The timer list is empty
    // because the reader works on the object it is handed.
    const StagetimerState state {{}, {{u"running"_s, true}, {u"finish"_s, 1}}, statusArrived};
    for (const auto &[duration, seconds] : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray {duration}).toJson(QJsonDocument::Compact).toStdString());
        QJsonObject other = timer(u"b"_s, {{u"appearance"_s, u"COUNTUP"_s}});
        if (!duration.isUndefined())
            other.insert(u"duration"_s, duration);
        const auto reading = readStagetimerTimer(other, u"a"_s, state, QUuid(), now);
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->seconds, seconds);
        EXPECT_EQ(reading->metric, SharedTimerMetric::duration);
        EXPECT_EQ(reading->state, SharedTimerState::unknown);
        EXPECT_FALSE(reading->extrapolate);
        // Nothing here comes from the status, so its arrival time does not apply.
        EXPECT_EQ(reading->sampledAt, now);
        EXPECT_EQ(reading->capabilities, otherActions);
    }
}

// Each timer whose id equals the status's `timer_id` is current, so a duplicated id gives two
// current readings. An id that is missing, not a text or unknown leaves the room without a current
// timer; there is no fallback to the first.
TEST(StagetimerReading, CurrentTimerIsNamedByTheStatus)
{
    const SharedTimerSource source = stagetimerSource();
    const QList<QJsonObject> timers {timer(u"a"_s), timer(u"b"_s), timer(u"a"_s, {{u"name"_s, u"again"_s}})};
    struct Case {
        const char *name;
        QJsonValue timerID;
        QList<SharedTimerMetric> metrics;
    };
    const auto remaining = SharedTimerMetric::remaining;
    const auto duration = SharedTimerMetric::duration;
    const Case cases[] = {
        {"same id twice: both current", u"a"_s, {remaining, duration, remaining}},
        {"one current", u"b"_s, {duration, remaining, duration}},
        {"id naming no timer", u"c"_s, {duration, duration, duration}},
        {"id compared exactly", u"A"_s, {duration, duration, duration}},
        {"id not a text", 1, {duration, duration, duration}},
        {"no id", QJsonValue::Undefined, {duration, duration, duration}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QJsonObject playback {{u"running"_s, true}, {u"finish"_s, 100000}, {u"start"_s, 0}, {u"server_time"_s, 40000}};
        if (!test.timerID.isUndefined())
            playback.insert(u"timer_id"_s, test.timerID);
        const auto readings = readStagetimerTimers(source, now, {timers, playback, std::nullopt});
        // Fatal, because the loop indexes the three expected metrics by the position of each
        // reading.
        ASSERT_EQ(readings.size(), 3);
        for (qsizetype index = 0; index < readings.size(); ++index) {
            EXPECT_EQ(readings[index].metric, test.metrics[index]) << index;
            // The playback is running in every case, so extrapolation has to coincide with being
            // current.
            EXPECT_EQ(readings[index].extrapolate, test.metrics[index] == remaining) << index;
            // Without a sampling moment the status counts as read now.
            EXPECT_EQ(readings[index].sampledAt, now) << index;
        }
    }
}

// Ids that are missing, not a text, empty or 201 characters long drop the timer, while a poor name
// never does. The remaining readings keep their relative order.
TEST(StagetimerReading, ReadingsKeepTheRoomOrderAndDropTheUnreadable)
{
    const SharedTimerSource source = stagetimerSource();
    // Longer than a title may be: the 300 letters are cut to 256, and the timer is kept.
    const QString longName(300, u'n');
    const QList<QJsonObject> timers {
        timer(u"first"_s, {{u"name"_s, u"Walk-in"_s}}),
        QJsonObject {{u"name"_s, u"no id"_s}},
        QJsonObject {{u"_id"_s, 7}},
        timer(QString(), {{u"name"_s, u"empty id"_s}}),
        timer(u"long"_s, {{u"name"_s, longName}}),
        timer(u"unnamed"_s),
        timer(u"empty"_s, {{u"name"_s, u""_s}}),
        timer(u"number name"_s, {{u"name"_s, 5}}),
        timer(QString(201, u'i')),
        timer(u"last"_s),
    };
    const auto readings = readStagetimerTimers(source, now, {timers, {}, std::nullopt});
    EXPECT_EQ(
        idsOf(readings), (QStringList {u"first"_s, u"long"_s, u"unnamed"_s, u"empty"_s, u"number name"_s, u"last"_s}));
    ASSERT_EQ(readings.size(), 6);
    EXPECT_EQ(readings[0].title, u"Walk-in"_s);
    EXPECT_EQ(readings[1].title, QString(256, u'n'));
    // The substitute title is for a name that is absent or, as with the 5 further down, not a
    // text. An empty name is a valid text and stays empty.
    EXPECT_EQ(readings[2].title, u"Timer"_s);
    EXPECT_EQ(readings[3].title, u""_s);
    EXPECT_EQ(readings[4].title, u"Timer"_s);

    // These values are the same for each reading, whatever the timer held. The optional fields
    // must stay unset, not merely zero or false.
    for (const SharedTimerReading &reading : readings) {
        EXPECT_EQ(reading.sourceID, source.id);
        EXPECT_EQ(reading.rate, 1.0);
        EXPECT_TRUE(reading.available);
        EXPECT_EQ(reading.details, std::nullopt);
        EXPECT_EQ(reading.targetID, std::nullopt);
        EXPECT_EQ(reading.minimumSeconds, std::nullopt);
        EXPECT_EQ(reading.waitingForStart, std::nullopt);
        EXPECT_EQ(reading.broadcastFreshness, std::nullopt);
        EXPECT_EQ(reading.broadcastResiPreview, std::nullopt);
        EXPECT_EQ(reading.noUpcomingCue, std::nullopt);
    }
    // The single reader reports a timer without an id as an empty result and not as an error.
    EXPECT_EQ(readStagetimerTimer(QJsonObject {{u"name"_s, u"x"_s}}, std::nullopt, {}, source.id, now), std::nullopt);
}

TEST(StagetimerReading, IdentifierLengthCountsWholeCharacters)
{
    // 151 characters, each emoji two UTF-16 units beside Devanagari: within the 200 allowed.
    const QString id = u"\u0928"_s + u"\U0001F64F"_s.repeated(150);
    // Counted in UTF-16 units the id has 1 + 150 * 2 = 301, so a limit applied to QString::size()
    // would drop this timer.
    const auto readings = readStagetimerTimers(stagetimerSource(), now, {{timer(id)}, {}, std::nullopt});
    EXPECT_EQ(idsOf(readings), QStringList {id});
}

// The remaining time would be (40000000000 - 1000) / 1000 = 39999999 seconds, while a year of 365
// days has 31536000. The whole reading is dropped, neither clamped nor kept without seconds.
TEST(StagetimerReading, InvalidCurrentReadingIsDropped)
{
    // A finish more than a year after the server's time gives seconds no reading may hold.
    const StagetimerState state {{timer(u"a"_s), timer(u"b"_s)},
        {{u"timer_id"_s, u"a"_s}, {u"running"_s, true}, {u"finish"_s, 40'000'000'000.0}, {u"start"_s, 0},
            {u"server_time"_s, 1000}},
        statusArrived};
    // The invalid reading takes only its own timer with it: b still comes through, and the call
    // does not fail.
    EXPECT_EQ(idsOf(readStagetimerTimers(stagetimerSource(), now, state)), QStringList {u"b"_s});
}
