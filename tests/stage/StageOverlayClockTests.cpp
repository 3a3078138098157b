/*
 * Checks the clock that the stage overlay shows, made of a title, a countdown, a status line and a
 * phase. makeFromSnapshot derives it from an optional timer snapshot, the present time and a
 * low-time threshold, while makeSampleClock and hidden() give fixed clocks. Where no time can be
 * shown, the countdown is empty, the status gives the reason and the phase is status. Otherwise
 * the phase follows from the value carried forward to the present, and the status line from the
 * timer's state. The last test fixes the JSON form and the order of the phases.
 */
#include "stage/StageOverlayClock.h"

#include "platform/Json.h"
#include "tests/support/MakeReading.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;
using veltrane::testing::makeSnapshot;

namespace {

using Phase = StageOverlayClock::Phase;
using Preview = StageOverlayClock::Preview;

const Date synced = Date::fromReferenceSeconds(722'000'000);

struct ClockCase {
    const char *name;
    std::function<void(WatchTimerSnapshot &)> change;
    double secondsAfterSync;
    // The threshold is compared strictly and with the exact value, not the displayed one. At a
    // threshold of 10, a value of 10 s is running, while 10 s carried forward by 0.5 s is 9.5 s
    // and low, though both read 0:10. With 0 as the threshold, a timer at exactly zero is still
    // running.
    qint64 lowTimeSeconds;
    StageOverlayClock expected;
    bool noSnapshot = false;
};

const auto unchanged = [](WatchTimerSnapshot &) {};
const auto withSeconds = [](double seconds, const char *state = "running") {
    // The state is captured as a pointer and read when the row runs, so the text must live that
    // long; string literals do.
    return [seconds, state](WatchTimerSnapshot &s) {
        // Values past the end round away from zero: -0.1 s reads as a minus sign and 0:01, so the
        // overrun shows as soon as it begins.
        s.seconds = seconds;
        s.state = QString::fromUtf8(state);
    };
};

// The title stays the item's name even when its time is unusable, and is empty just in the row
// without a snapshot.
StageOverlayClock statusClock(const QString &title, const QString &status)
{
    return {title, QString(), status, Phase::status};
}

// The title is fixed to the name that makeSnapshot gives, so a row that expects this clock must
// leave the name alone.
StageOverlayClock timeClock(const QString &countdown, Phase phase, const QString &status = QString())
{
    return {u"Walk-in"_s, countdown, status, phase};
}

} // namespace

// makeSnapshot: "Walk-in", connected, synced at `synced`, fresh and carried forward for 15 s.
TEST(StageOverlayClockTests, LiveClockFromSnapshot)
{
    // Both ends of freshness are included. At an age of 15 s, 100 s have run down to 85 s and read
    // 1:25, and one millisecond more gives "Disconnected". A sync 2 s in the future is accepted
    // without adding those 2 s, so it reads 1:40, and again one millisecond more is refused.
    const std::vector<ClockCase> cases {
        {"no snapshot", unchanged, 0, 10, statusClock(QString(), u"Timing unavailable"_s), true},
        {"invalid snapshot", [](auto &s) { s.metric = u"minutes"_s; }, 0, 10,
            statusClock(u"Walk-in"_s, u"Timing unavailable"_s)},
        {"no seconds", [](auto &s) { s.seconds.reset(); }, 0, 10, statusClock(u"Walk-in"_s, u"Timing unavailable"_s)},
        {"not connected", [](auto &s) { s.sourceConnected = false; }, 0, 10,
            statusClock(u"Walk-in"_s, u"Disconnected"_s)},
        {"exactly freshness old", withSeconds(100), 15, 10, timeClock(u"1:25"_s, Phase::running)},
        {"older than freshness", withSeconds(100), 15.001, 10, statusClock(u"Walk-in"_s, u"Disconnected"_s)},
        {"2 s in the future", withSeconds(100), -2, 10, timeClock(u"1:40"_s, Phase::running)},
        {"2.001 s in the future", withSeconds(100), -2.001, 10, statusClock(u"Walk-in"_s, u"Disconnected"_s)},
        {"state unknown outside CueTimer", [](auto &s) { s.state = u"unknown"_s; }, 0, 10,
            statusClock(u"Walk-in"_s, u"Timing unavailable"_s)},
        {"CueTimer in state unknown",
            [](auto &s) {
                s.provider = u"cueTimer"_s;
                // The row before has the same state with the provider that makeSnapshot sets and
                // gets no time; here the time stays and the status says "Reported".
                s.state = u"unknown"_s;
                s.seconds = 42;
            },
            0, 10, timeClock(u"0:42"_s, Phase::running, u"Reported"_s)},

        // Phase against the threshold, on the carried-forward value.
        {"equal to the threshold", withSeconds(10), 0, 10, timeClock(u"0:10"_s, Phase::running)},
        {"carried below the threshold", withSeconds(10), 0.5, 10, timeClock(u"0:10"_s, Phase::low)},
        {"zero with a threshold", withSeconds(0), 0, 10, timeClock(u"0:00"_s, Phase::low)},
        {"zero without a threshold", withSeconds(0), 0, 0, timeClock(u"0:00"_s, Phase::running)},
        {"just past zero", withSeconds(-0.1, "overtime"), 0, 0, timeClock(u"\u22120:01"_s, Phase::overtime)},
        {"an hour left", withSeconds(3600), 0, 10, timeClock(u"1:00:00"_s, Phase::running)},

        // Status line by state.
        {"paused", withSeconds(90, "paused"), 5, 10, timeClock(u"1:30"_s, Phase::running, u"Paused"_s)},
        {"stopped", withSeconds(90, "stopped"), 0, 10, timeClock(u"1:30"_s, Phase::running, u"Stopped"_s)},
        {"overtime", withSeconds(-8, "overtime"), 0, 10, timeClock(u"\u22120:08"_s, Phase::overtime)},
        {"waiting for its start while paused",
            [](auto &s) {
                s.seconds = 5;
                s.state = u"paused"_s;
                // Decides the status text over the paused state but leaves the phase to the value:
                // 5 s is below the threshold of 10, so the clock is low while it waits.
                s.waitingForStart = true;
            },
            0, 10, timeClock(u"0:05"_s, Phase::low, u"Starts in"_s)},
    };
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.name);
        WatchTimerSnapshot snapshot = makeSnapshot(65, synced);
        c.change(snapshot);
        const std::optional<WatchTimerSnapshot> given = c.noSnapshot ? std::nullopt : std::optional(snapshot);
        const StageOverlayClock clock
            = StageOverlayClock::makeFromSnapshot(given, synced + Duration(c.secondsAfterSync), c.lowTimeSeconds);
        // Compared field by field, so a failure names the part of the clock that differs.
        EXPECT_EQ(clock.title, c.expected.title);
        EXPECT_EQ(clock.countdown, c.expected.countdown);
        EXPECT_EQ(clock.status, c.expected.status);
        EXPECT_EQ(rawValue(clock.phase), rawValue(c.expected.phase));
    }
}

TEST(StageOverlayClockTests, ResiWithoutUpcomingCueShowsTheStatus)
{
    WatchTimerSnapshot snapshot = makeSnapshot(65, synced);
    snapshot.provider = u"resi"_s;
    // Missing seconds alone would give "Timing unavailable"; the flag set next replaces that
    // reason, and the item's name stays as the title.
    snapshot.seconds.reset();
    snapshot.noUpcomingCue = true;
    EXPECT_EQ(
        StageOverlayClock::makeFromSnapshot(snapshot, synced, 10), statusClock(u"Walk-in"_s, u"No upcoming cues"_s));
}

TEST(StageOverlayClockTests, SampleClocksForThePreview)
{
    const QString title = u"Service 2 Merge Out"_s;
    // The rows stand in the enum's declaration order, which the loop checks by index.
    // Preview::selected has no sample clock, so a caller must test the result before using it.
    const std::vector<std::pair<Preview, std::optional<StageOverlayClock>>> cases {
        {Preview::selected, std::nullopt},
        {Preview::countdown, StageOverlayClock {title, u"2:30"_s, QString(), Phase::running}},
        {Preview::low, StageOverlayClock {title, u"0:07"_s, QString(), Phase::low}},
        // U+2212, not a hyphen-minus.
        {Preview::overtime, StageOverlayClock {title, u"\u22120:08"_s, QString(), Phase::overtime}},
        {Preview::status, StageOverlayClock {u"Next cue"_s, QString(), u"No upcoming cues"_s, Phase::status}},
    };
    ASSERT_EQ(allCases<Preview>().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto &[preview, expected] = cases[i];
        SCOPED_TRACE(rawValue(preview).toStdString());
        EXPECT_EQ(allCases<Preview>()[i], preview);
        EXPECT_TRUE(StageOverlayClock::makeSampleClock(preview) == expected);
    }
}

TEST(StageOverlayClockTests, ClockJSONAndTheHiddenClock)
{
    EXPECT_EQ(StageOverlayClock::makeSampleClock(Preview::overtime)->toJSON(),
        json::parse(R"({"title":"Service 2 Merge Out","countdown":"\u22120:08","status":"","phase":"overtime"})"));
    // A hidden clock still writes all four keys, with empty texts, so a reader of the JSON finds
    // the same shape in each phase.
    EXPECT_EQ(StageOverlayClock::hidden().toJSON(),
        json::parse(R"({"title":"","countdown":"","status":"","phase":"hidden"})"));
    EXPECT_EQ(
        allCases<Phase>(), (std::array {Phase::running, Phase::low, Phase::overtime, Phase::status, Phase::hidden}));
}
