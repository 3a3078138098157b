/*
 * Pins down what a watch shows for a timer and which data it accepts. The snapshot tests share one
 * pattern: build the same running countdown, apply a small change from a table row, and compare
 * one method's answer for a given time. The estimate carries the reported seconds forward,
 * freshness decides how long that may be relied on, and the status text builds on both. The
 * preference tests cover defaults, limits and a strict JSON round trip, and the snapshot's
 * validity depends on its preference being valid too.
 */
#include "model/WatchTimerPreference.h"
#include "model/WatchTimerSnapshot.h"
#include "platform/Json.h"

#include "tests/support/MakeReading.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>
#include <limits>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;
using veltrane::testing::makeSnapshot;

namespace {

// NaN compares false with everything, itself included. The tests use it to show that range checks
// reject it and that equality never holds for it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The fixed instant from which the tables measure their times. Using a constant instead of the
// clock keeps the results at the exact limits repeatable.
const Date synced = Date::fromReferenceSeconds(722'000'000);

using Change = std::function<void(WatchTimerSnapshot &)>;

// A running 120 s countdown reported and confirmed at `synced`, carried forward for up to 15 s.
WatchTimerSnapshot runningCountdown()
{
    WatchTimerSnapshot snapshot = makeSnapshot(120, synced);
    // A fixed id, because the equality test builds this countdown twice and expects both to be
    // equal.
    snapshot.sourceID = QUuid(0xE621E1F8, 0xC36C, 0x495A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F);
    return snapshot;
}

// Returns an optional so that table rows can put a time and std::nullopt in the same column.
// Negative values lie before the sync.
std::optional<Date> at(double secondsAfterSync)
{
    return synced + Duration(secondsAfterSync);
}

// One user-perceived character made of eleven UTF-16 units.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s;

// A missing time means the caller has no current time to offer. A missing expected value means
// there is nothing to estimate from.
struct EstimateCase {
    const char *name;
    Change change;
    std::optional<Date> time;
    std::optional<double> expected;
};

// Serves both text methods. A missing expected text means that the method has nothing to say,
// which differs from an empty string.
struct StatusCase {
    const char *name;
    Change change;
    std::optional<Date> time;
    std::optional<QString> expected;
};

struct ValidityCase {
    const char *name;
    Change change;
    bool valid;
};

// For rows that test the countdown as built. An empty std::function in its place would throw when
// called.
void none(WatchTimerSnapshot &) { }

} // namespace

// The time passed since the reference is held between 0 and freshness, multiplied by the rate, and
// then taken from the reported seconds or, for elapsed, added to them. So 60 s later counts as 15
// and gives 120 - 15 = 105, while 5 s before the reference counts as 0 and gives 120. Paused,
// stopped and unknown states, and metrics that do not run, keep the reported value.
TEST(WatchTimerSnapshot, EstimatedSeconds)
{
    const EstimateCase cases[] = {
        {"10 s later", none, at(10), 110},
        {"60 s later clamps to freshness", none, at(60), 105},
        {"exactly freshness later", none, at(15), 105},
        {"5 s before reference", none, at(-5), 120},
        {"no time", none, std::nullopt, 120},
        {"no seconds", [](auto &s) { s.seconds.reset(); }, at(10), std::nullopt},
        {"elapsed counts up", [](auto &s) { s.metric = u"elapsed"_s; }, at(10), 130},
        {"elapsed clamps too", [](auto &s) { s.metric = u"elapsed"_s; }, at(60), 135},
        {"playback remaining", [](auto &s) { s.metric = u"playbackRemaining"_s; }, at(10), 110},
        {"remaining goes below zero", [](auto &s) { s.seconds = 5; }, at(10), -5},
        {"overtime keeps counting",
            [](auto &s) {
                // Overtime runs on like the running state, further below zero: -5 - 10 = -15.
                s.state = u"overtime"_s;
                s.seconds = -5;
            },
            at(10), -15},
        {"rate 2", [](auto &s) { s.rate = 2; }, at(10), 100},
        {"rate 0", [](auto &s) { s.rate = 0; }, at(10), 120},
        {"paused", [](auto &s) { s.state = u"paused"_s; }, at(10), 120},
        {"stopped", [](auto &s) { s.state = u"stopped"_s; }, at(10), 120},
        {"unknown state", [](auto &s) { s.state = u"unknown"_s; }, at(10), 120},
        {"estimate false", [](auto &s) { s.estimate = false; }, at(10), 120},
        {"duration metric", [](auto &s) { s.metric = u"duration"_s; }, at(10), 120},
        {"unknown metric", [](auto &s) { s.metric = u"unknown"_s; }, at(10), 120},
        {"freshness 0", [](auto &s) { s.freshness = 0; }, at(10), 120},
        {"NaN reference counts as no time passed",
            [](auto &s) { s.referenceAt = Date::fromReferenceSeconds(notANumber); }, at(10), 120},
        {"minimum 0 holds at 0",
            [](auto &s) {
                // The estimate would be 5 - 10 = -5, and the minimum lifts it to 0.
                s.seconds = 5;
                s.minimumSeconds = 0;
            },
            at(10), 0},
        {"minimum below value", [](auto &s) { s.minimumSeconds = 0; }, at(10), 110},
        {"minimum applies without time",
            [](auto &s) {
                // With no time given and estimating switched off, the reported -3 is expected back
                // unchanged. The minimum of 0 does not raise it here.
                s.estimate = false;
                s.seconds = -3;
                s.minimumSeconds = 0;
            },
            std::nullopt, -3},
        {"NaN value gives minimum",
            [](auto &s) {
                // A NaN rate makes the whole calculation NaN. The minimum of 3 is returned in its
                // place, so the NaN does not reach the display.
                s.rate = notANumber;
                s.minimumSeconds = 3;
            },
            at(10), 3},
    };
    for (const EstimateCase &c : cases) {
        WatchTimerSnapshot snapshot = runningCountdown();
        c.change(snapshot);
        // Comparing doubles exactly works because the times and results in the table are whole
        // numbers, which a double holds without rounding.
        EXPECT_EQ(snapshot.estimatedSeconds(c.time), c.expected) << c.name;
    }
}

// A connected snapshot is fresh from 2 s before its last sync, which allows for clocks that differ
// a little, up to freshness seconds after it, both ends included. Without a time, or with NaN on
// either side, the comparisons cannot hold and it is not fresh.
TEST(WatchTimerSnapshot, FreshnessIncludesBothEnds)
{
    struct FreshCase {
        const char *name;
        Change change;
        std::optional<Date> time;
        bool fresh;
    };
    const FreshCase cases[] = {
        {"at sync", none, at(0), true},
        {"2 s before sync", none, at(-2), true},
        {"2.001 s before sync", none, at(-2.001), false},
        {"exactly freshness after", none, at(15), true},
        {"just past freshness", none, at(15.001), false},
        {"no time", none, std::nullopt, false},
        {"not connected", [](auto &s) { s.sourceConnected = false; }, at(1), false},
        {"freshness 0 at sync", [](auto &s) { s.freshness = 0; }, at(0), true},
        {"NaN sync", [](auto &s) { s.lastSourceSync = Date::fromReferenceSeconds(notANumber); }, at(0), false},
        {"NaN freshness", [](auto &s) { s.freshness = notANumber; }, at(0), false},
    };
    for (const FreshCase &c : cases) {
        WatchTimerSnapshot snapshot = runningCountdown();
        c.change(snapshot);
        EXPECT_EQ(snapshot.isFresh(c.time), c.fresh) << c.name;
    }
}

// The rules are tried in a fixed order. The Resi no-cue text comes first, then missing seconds,
// missing time and stale data. Only fresh data gets as far as the Resi estimate, waiting for the
// start, and the texts for state and overtime. Many rows satisfy two rules at once to prove which
// one wins, so moving a rule changes what users see.
TEST(WatchTimerSnapshot, StatusTextFirstMatchingRuleWins)
{
    // Clears the seconds because the no-cue text needs them absent. The rows about Resi estimates
    // set the provider themselves, since they need a value.
    const auto resi = [](WatchTimerSnapshot &s) {
        s.provider = u"resi"_s;
        s.seconds.reset();
    };
    const StatusCase cases[] = {
        {"fresh running, still positive", none, at(5), std::nullopt},
        {"reported at 5 s, 10 s later", [](auto &s) { s.seconds = 5; }, at(10), u"Overtime"_s},
        {"overtime state",
            [](auto &s) {
                // The state is not needed for this text: the row above is still running, and 5 -
                // 10 = -5 is enough to show it.
                s.state = u"overtime"_s;
                s.seconds = -5;
            },
            at(1), u"Overtime"_s},
        {"elapsed never overtime",
            [](auto &s) {
                // The value stays negative at -30 + 1 = -29, but a metric that counts up has no
                // end to overrun.
                s.metric = u"elapsed"_s;
                s.seconds = -30;
            },
            at(1), std::nullopt},
        {"paused while fresh", [](auto &s) { s.state = u"paused"_s; }, at(15), u"Paused"_s},
        {"paused once stale", [](auto &s) { s.state = u"paused"_s; }, at(15.5), u"Out of date"_s},
        {"stopped", [](auto &s) { s.state = u"stopped"_s; }, at(1), u"Stopped"_s},
        {"unknown state", [](auto &s) { s.state = u"unknown"_s; }, at(1), u"State unavailable"_s},
        {"not connected",
            [](auto &s) {
                // Both texts would fit. A lost connection wins, because a pause that can no longer
                // be confirmed may be over.
                s.sourceConnected = false;
                s.state = u"paused"_s;
            },
            at(1), u"Out of date"_s},
        {"sync too far ahead", none, at(-2.5), u"Out of date"_s},
        {"no time", none, std::nullopt, u"Sync needed"_s},
        {"no seconds beats no time", [](auto &s) { s.seconds.reset(); }, std::nullopt, u"Timing unavailable"_s},
        {"no seconds, not connected",
            [](auto &s) {
                // Without seconds there is no value that could be out of date, so this is decided
                // before the connection is looked at.
                s.seconds.reset();
                s.sourceConnected = false;
            },
            at(1), u"Timing unavailable"_s},
        {"waiting for start",
            [](auto &s) {
                // Waiting is more telling than the paused state it comes with, so it is checked
                // earlier.
                s.waitingForStart = true;
                s.state = u"paused"_s;
            },
            at(1), u"Starts in"_s},
        {"waiting false",
            [](auto &s) {
                // The flag is optional, and false has the same effect as leaving it out.
                s.waitingForStart = false;
                s.state = u"paused"_s;
            },
            at(1), u"Paused"_s},
        {"other provider's no-cue flag",
            [](auto &s) {
                // The flag has a meaning for Resi only. For another provider the missing seconds
                // decide.
                s.seconds.reset();
                s.noUpcomingCue = true;
            },
            at(1), u"Timing unavailable"_s},
        {"resi without seconds", resi, at(1), u"Timing unavailable"_s},
        {"resi without seconds, cue flag false",
            [&](auto &s) {
                resi(s);
                s.noUpcomingCue = false;
            },
            at(1), u"Timing unavailable"_s},
        {"resi no upcoming cue, fresh",
            [&](auto &s) {
                resi(s);
                s.noUpcomingCue = true;
            },
            at(1), u"No upcoming cues"_s},
        {"resi no upcoming cue, stale",
            [&](auto &s) {
                // At 20 s the data is past its 15 s of freshness. This rule has its own text for
                // that and does not fall through to the general one for stale data.
                resi(s);
                s.noUpcomingCue = true;
            },
            at(20), u"Disconnected"_s},
        {"resi no upcoming cue, no time",
            [&](auto &s) {
                // No time counts as not fresh here, so the result differs from the sync request
                // that other timers show.
                resi(s);
                s.noUpcomingCue = true;
            },
            std::nullopt, u"Disconnected"_s},
        {"resi estimated",
            [](auto &s) {
                // 30 - 10 = 20 is still ahead of the cue. Resi values that are carried forward are
                // labelled as estimates even while nothing is wrong.
                s.provider = u"resi"_s;
                s.seconds = 30;
            },
            at(10), u"Estimated"_s},
        {"resi past cue",
            [](auto &s) {
                // 5 - 10 = -5 lies behind the cue. As this is only calculated, the text avoids
                // claiming overtime.
                s.provider = u"resi"_s;
                s.seconds = 5;
            },
            at(10), u"Past reported cue \u00B7 estimated"_s},
        {"resi estimated beats waiting",
            [](auto &s) {
                s.provider = u"resi"_s;
                s.waitingForStart = true;
            },
            at(1), u"Estimated"_s},
        {"resi stale", [](auto &s) { s.provider = u"resi"_s; }, at(16), u"Out of date"_s},
        {"resi paused",
            [](auto &s) {
                s.provider = u"resi"_s;
                s.state = u"paused"_s;
            },
            at(1), u"Paused"_s},
        {"resi not estimated, below zero",
            [](auto &s) {
                // With estimating off, the -3 was reported and not calculated, so the ordinary
                // overtime text applies.
                s.provider = u"resi"_s;
                s.estimate = false;
                s.seconds = -3;
            },
            at(1), u"Overtime"_s},
        {"resi not estimated, positive",
            [](auto &s) {
                // The value stays at 5 although 10 s have passed. Carrying it forward would give
                // -5 and a text, so this shows that the status uses the same estimate rules.
                s.provider = u"resi"_s;
                s.estimate = false;
                s.seconds = 5;
            },
            at(10), std::nullopt},
    };
    for (const StatusCase &c : cases) {
        WatchTimerSnapshot snapshot = runningCountdown();
        c.change(snapshot);
        EXPECT_EQ(snapshot.statusText(c.time), c.expected) << c.name;
    }
}

// This is the rule that the status text tries first, tested on its own. It needs the exact
// provider, no seconds and the flag set to true, and only then does freshness choose between the
// two texts.
TEST(WatchTimerSnapshot, NoUpcomingCueTextOnlyForResiWithoutSeconds)
{
    const auto resiNoCue = [](WatchTimerSnapshot &s) {
        s.provider = u"resi"_s;
        s.seconds.reset();
        s.noUpcomingCue = true;
    };
    const StatusCase cases[] = {
        {"fresh", resiNoCue, at(15), u"No upcoming cues"_s},
        {"stale", resiNoCue, at(15.5), u"Disconnected"_s},
        {"not connected",
            [&](auto &s) {
                resiNoCue(s);
                s.sourceConnected = false;
            },
            at(1), u"Disconnected"_s},
        {"with seconds",
            [&](auto &s) {
                // A value makes the flag irrelevant: as long as there is something to count, it is
                // shown.
                resiNoCue(s);
                s.seconds = 3;
            },
            at(1), std::nullopt},
        {"flag absent",
            [&](auto &s) {
                resiNoCue(s);
                s.noUpcomingCue.reset();
            },
            at(1), std::nullopt},
        {"flag false",
            [&](auto &s) {
                resiNoCue(s);
                s.noUpcomingCue = false;
            },
            at(1), std::nullopt},
        {"other provider",
            [&](auto &s) {
                resiNoCue(s);
                // The provider is compared with its case, so the capital letter makes this a
                // different provider.
                s.provider = u"Resi"_s;
            },
            at(1), std::nullopt},
    };
    for (const StatusCase &c : cases) {
        WatchTimerSnapshot snapshot = runningCountdown();
        c.change(snapshot);
        EXPECT_EQ(snapshot.noUpcomingCueText(c.time), c.expected) << c.name;
    }
}

// Metrics are matched exactly, including case. Any text outside the four known ones, even an empty
// one, falls back to the same label instead of failing.
TEST(WatchTimerSnapshot, MetricLabel)
{
    const std::pair<QString, QString> cases[] = {
        {u"remaining"_s, u"Remaining"_s},
        {u"elapsed"_s, u"Elapsed"_s},
        {u"playbackRemaining"_s, u"Playback remaining"_s},
        {u"duration"_s, u"Configured duration"_s},
        {u"unknown"_s, u"Time not reported"_s},
        {u"Remaining"_s, u"Time not reported"_s},
        {QString(), u"Time not reported"_s},
    };
    for (const auto &[metric, label] : cases) {
        WatchTimerSnapshot snapshot = runningCountdown();
        snapshot.metric = metric;
        EXPECT_EQ(snapshot.metricLabel(), label) << metric.toStdString();
    }
}

// Rows come in pairs around a limit: the last value that passes and the first that fails. Text
// lengths count visible characters, so 256 family emoji pass although they take 256 * 11 = 2816
// UTF-16 units. Negative zero passes as a rate because it is not less than 0.
TEST(WatchTimerSnapshot, ValidityLimits)
{
    const ValidityCase cases[] = {
        {"as built", none, true},
        {"empty id", [](auto &s) { s.id.clear(); }, false},
        {"id 256 characters", [](auto &s) { s.id = family.repeated(256); }, true},
        {"id 257 characters", [](auto &s) { s.id = u"i"_s.repeated(257); }, false},
        {"name 257", [](auto &s) { s.name = u"n"_s.repeated(257); }, false},
        {"source 512", [](auto &s) { s.source = family.repeated(512); }, true},
        {"source 513", [](auto &s) { s.source = u"s"_s.repeated(513); }, false},
        {"provider 64 free text", [](auto &s) { s.provider = u"p"_s.repeated(64); }, true},
        {"provider 65", [](auto &s) { s.provider = u"p"_s.repeated(65); }, false},
        {"preference order 1000", [](auto &s) { s.preference.order = 1000; }, false},
        {"preference threshold 3601", [](auto &s) { s.preference.thresholds = {3601}; }, false},
        {"metric not a raw value", [](auto &s) { s.metric = u"countdown"_s; }, false},
        {"state in wrong case", [](auto &s) { s.state = u"Running"_s; }, false},
        {"seconds absent", [](auto &s) { s.seconds.reset(); }, true},
        {"seconds -year", [](auto &s) { s.seconds = -31'536'000.0; }, true},
        {"seconds over a year", [](auto &s) { s.seconds = 31'536'000.5; }, false},
        {"seconds NaN", [](auto &s) { s.seconds = notANumber; }, false},
        {"rate 10", [](auto &s) { s.rate = 10; }, true},
        {"rate 10.5", [](auto &s) { s.rate = 10.5; }, false},
        {"rate -0", [](auto &s) { s.rate = -0.0; }, true},
        {"rate -0.1", [](auto &s) { s.rate = -0.1; }, false},
        {"rate NaN", [](auto &s) { s.rate = notANumber; }, false},
        {"referenceAt infinite", [](auto &s) { s.referenceAt = Date::fromReferenceSeconds(infinity); }, false},
        {"lastSourceSync NaN", [](auto &s) { s.lastSourceSync = Date::fromReferenceSeconds(notANumber); }, false},
        {"expectedEnd finite", [](auto &s) { s.expectedEnd = synced + Duration(120); }, true},
        {"expectedEnd NaN", [](auto &s) { s.expectedEnd = Date::fromReferenceSeconds(notANumber); }, false},
        {"freshness 0", [](auto &s) { s.freshness = 0; }, true},
        {"freshness 120", [](auto &s) { s.freshness = 120; }, true},
        {"freshness 120.5", [](auto &s) { s.freshness = 120.5; }, false},
        {"freshness negative", [](auto &s) { s.freshness = -1; }, false},
        {"freshness infinite", [](auto &s) { s.freshness = infinity; }, false},
        {"targetID 256", [](auto &s) { s.targetID = u"t"_s.repeated(256); }, true},
        {"targetID 257", [](auto &s) { s.targetID = u"t"_s.repeated(257); }, false},
        {"five controls with token",
            [](auto &s) {
                // Controls are accepted only together with a token. It is set here and in the next
                // two rows so that its absence cannot be the reason for a refusal.
                s.controls = QStringList {u"start"_s, u"pause"_s, u"stop"_s, u"reset"_s, u"adjust"_s};
                s.controlToken = QUuid::createUuid();
            },
            true},
        {"six controls",
            [](auto &s) {
                // Every name is known and the token is there, which leaves the list itself as the
                // cause.
                s.controls = QStringList {u"start"_s, u"pause"_s, u"stop"_s, u"reset"_s, u"adjust"_s, u"start"_s};
                s.controlToken = QUuid::createUuid();
            },
            false},
        {"unknown control",
            [](auto &s) {
                s.controls = QStringList {u"skip"_s};
                s.controlToken = QUuid::createUuid();
            },
            false},
        {"controls without token", [](auto &s) { s.controls = QStringList {u"start"_s}; }, false},
        {"empty controls need no token", [](auto &s) { s.controls = QStringList {}; }, true},
        {"minimumSeconds over a year", [](auto &s) { s.minimumSeconds = -31'536'001.0; }, false},
        {"minimumSeconds infinite", [](auto &s) { s.minimumSeconds = infinity; }, false},
    };
    for (const ValidityCase &c : cases) {
        WatchTimerSnapshot snapshot = runningCountdown();
        c.change(snapshot);
        EXPECT_EQ(snapshot.isValid(), c.valid) << c.name;
    }
}

TEST(WatchTimerSnapshot, EqualityComparesEveryFieldAndNaNNeverEquals)
{
    const WatchTimerSnapshot base = runningCountdown();
    EXPECT_EQ(base, runningCountdown());

    // The optional fields are included on purpose: an empty control list, a null token or a false
    // flag is not the same as an absent one, even where the display treats them alike.
    const Change changes[] = {
        [](auto &s) { s.sourceID = QUuid::createUuid(); },
        [](auto &s) { s.seconds.reset(); },
        [](auto &s) { s.referenceAt += Duration(0.001); },
        [](auto &s) { s.expectedEnd = synced; },
        [](auto &s) { s.preference.haptics = false; },
        [](auto &s) { s.minimumSeconds = 0; },
        [](auto &s) { s.controlToken = QUuid(); },
        [](auto &s) { s.controls = QStringList {}; },
        [](auto &s) { s.noUpcomingCue = false; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        WatchTimerSnapshot changed = base;
        changes[i](changed);
        // The changes carry no names, so the index is what identifies a failing one.
        EXPECT_NE(changed, base) << "change " << i;
    }

    const Change notANumberChanges[] = {
        [](auto &s) { s.seconds = notANumber; },
        [](auto &s) { s.rate = notANumber; },
        [](auto &s) { s.lastSourceSync = Date::fromReferenceSeconds(notANumber); },
        [](auto &s) { s.minimumSeconds = notANumber; },
    };
    for (std::size_t i = 0; i < std::size(notANumberChanges); ++i) {
        WatchTimerSnapshot snapshot = base;
        notANumberChanges[i](snapshot);
        // Even an exact copy differs once it holds a NaN. Code that compares snapshots to detect a
        // change would therefore see one every time, which is a reason to check validity first.
        const WatchTimerSnapshot copy = snapshot;
        EXPECT_FALSE(snapshot == copy) << "NaN change " << i;
    }
}

// A preference built without any data must already be valid, since it stands for a timer nobody
// has configured. It is hidden, with one threshold at 60.
TEST(WatchTimerPreference, DefaultAndValidity)
{
    const WatchTimerPreference preference;
    EXPECT_FALSE(preference.show);
    EXPECT_TRUE(preference.name.isEmpty());
    EXPECT_EQ(preference.order, 0);
    EXPECT_EQ(preference.thresholds, QList<qint64> {60});
    EXPECT_TRUE(preference.haptics);
    EXPECT_TRUE(preference.isValid());

    const std::pair<const char *, std::function<void(WatchTimerPreference &)>> cases[] = {
        {"name 256 characters", [](auto &p) { p.name = family.repeated(256); }},
        {"order 999", [](auto &p) { p.order = 999; }},
        {"no thresholds", [](auto &p) { p.thresholds.clear(); }},
        {"four thresholds at the ends",
            [](auto &p) {
                // Tests three limits at once: four entries are the most allowed, 0 and 3600 are
                // both inside the range, and repeated values are accepted.
                p.thresholds = {0, 3600, 0, 3600};
            }},
    };
    for (const auto &[name, change] : cases) {
        WatchTimerPreference changed;
        change(changed);
        EXPECT_TRUE(changed.isValid()) << name;
    }
    const std::pair<const char *, std::function<void(WatchTimerPreference &)>> invalid[] = {
        {"name 257 characters", [](auto &p) { p.name = u"n"_s.repeated(257); }},
        {"order -1", [](auto &p) { p.order = -1; }},
        {"order 1000", [](auto &p) { p.order = 1000; }},
        {"five thresholds",
            [](auto &p) {
                // Each value is within range, so only the number of entries can make this fail.
                p.thresholds = {1, 2, 3, 4, 5};
            }},
        {"threshold -1", [](auto &p) { p.thresholds = {-1}; }},
        {"threshold 3601",
            [](auto &p) {
                // The first entry is fine. One value out of range is enough to reject the whole
                // list.
                p.thresholds = {10, 3601};
            }},
    };
    for (const auto &[name, change] : invalid) {
        WatchTimerPreference changed;
        change(changed);
        EXPECT_FALSE(changed.isValid()) << name;
    }
}

TEST(WatchTimerPreference, JSONWritesPlainTypesAndReadsBack)
{
    // All five fields get values other than their defaults, so a field lost while writing or
    // reading would show up in the comparison.
    WatchTimerPreference preference;
    preference.show = true;
    // Curly quotes and the joined emoji check that text beyond ASCII survives the trip through the
    // bytes.
    preference.name = u"Sermon \u201Cend\u201D "_s + family;
    preference.order = 12;
    // Not in ascending order, to show that the list is kept as given and not sorted.
    preference.thresholds = {300, 60, 0};
    preference.haptics = false;

    const QByteArray text = json::write(preference.toJSON());
    // The bytes are checked as well as the round trip, because a number written as text could
    // still read back correctly here and yet break another reader.
    EXPECT_TRUE(text.contains("\"order\":12"));
    EXPECT_TRUE(text.contains("\"thresholds\":[300,60,0]"));
    EXPECT_EQ(WatchTimerPreference::fromJSON(json::parse(text)), preference);

    const QJsonObject object = WatchTimerPreference().toJSON();
    // Defaults are written out too. Leaving them away to save space would produce an object that
    // fromJSON refuses.
    EXPECT_EQ(object.keys().size(), 5);
    EXPECT_EQ(WatchTimerPreference::fromJSON(object), WatchTimerPreference());
}

TEST(WatchTimerPreference, DecodingNeedsAllFiveKeysWithTheirTypes)
{
    const QJsonObject valid = WatchTimerPreference().toJSON();
    const std::function<void(QJsonObject &)> changes[] = {
        [](QJsonObject &o) { o.remove(u"show"_s); },
        [](QJsonObject &o) { o.remove(u"name"_s); },
        [](QJsonObject &o) { o.remove(u"order"_s); },
        [](QJsonObject &o) { o.remove(u"thresholds"_s); },
        [](QJsonObject &o) { o.remove(u"haptics"_s); },
        [](QJsonObject &o) { o[u"name"_s] = QJsonValue::Null; },
        [](QJsonObject &o) { o[u"show"_s] = 1; },
        [](QJsonObject &o) { o[u"haptics"_s] = u"true"_s; },
        [](QJsonObject &o) { o[u"name"_s] = 5; },
        [](QJsonObject &o) { o[u"order"_s] = 1.5; },
        [](QJsonObject &o) { o[u"order"_s] = true; },
        [](QJsonObject &o) { o[u"order"_s] = u"3"_s; },
        [](QJsonObject &o) { o[u"thresholds"_s] = 60; },
        [](QJsonObject &o) { o[u"thresholds"_s] = QJsonArray {60.5}; },
        [](QJsonObject &o) { o[u"thresholds"_s] = QJsonArray {u"60"_s}; },
        [](QJsonObject &o) { o[u"thresholds"_s] = QJsonArray {QJsonValue::Null}; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // Starts again from the valid object, so that each failure can only come from its own
        // change.
        QJsonObject object = valid;
        changes[i](object);
        EXPECT_THROW(WatchTimerPreference::fromJSON(object), json::DecodingError) << "change " << i;
    }
}
