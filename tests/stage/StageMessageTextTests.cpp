/*
 * Checks how a timer snapshot becomes the text for a stage message, and how the choice of format
 * is named and stored. Each row of the table edits a fresh running countdown, sets the present
 * time relative to its sync and compares what makeText gives for each listed format. The rows
 * follow the precedence of the rules: missing or invalid data and a lost connection come first and
 * read alike in all formats, then the clock with its prefix, then the item name. The second test
 * covers raw values, labels and the fallback for a stored choice.
 */
#include "stage/StageMessageText.h"

#include "tests/support/MakeReading.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;
using veltrane::testing::makeSnapshot;

namespace {

using Format = StageMessageText::Format;

// A fixed instant that the present time is computed from, so no result depends on the machine's
// clock.
const Date synced = Date::fromReferenceSeconds(722'000'000);
const std::vector<Format> everyFormat {Format::countdown, Format::nameAndCountdown, Format::nameOnly};

// A running countdown with 65.2 s left, confirmed at `synced` and current for 15 s after it.
WatchTimerSnapshot runningCountdown()
{
    // The fraction makes the rounding visible: 65.2 s reads 1:06 because the clock rounds up, and
    // 10 s later the remaining 55.2 s read 0:56.
    return makeSnapshot(65.2, synced);
}

// secondsAfterSync places the present relative to synced, and a negative value puts the sync in
// the future. The expected text must come out for each entry of formats.
struct TextCase {
    const char *name;
    std::function<void(WatchTimerSnapshot &)> change;
    double secondsAfterSync;
    std::vector<Format> formats;
    QString expected;
    // Passes nullopt to makeText in place of the snapshot. It stands last and has a default, so
    // the other rows can leave it out.
    bool noSnapshot = false;
};

const auto unchanged = [](WatchTimerSnapshot &) {};
// The flag outranks the missing seconds, which alone would read "Timing unavailable". Staleness
// outranks the flag in turn: 16 s after the sync the same snapshot reads "Disconnected".
const auto resiWithoutCue = [](WatchTimerSnapshot &s) {
    s.provider = u"resi"_s;
    s.seconds.reset();
    s.noUpcomingCue = true;
};

} // namespace

TEST(StageMessageTextTests, BuildsTheTextByTheFirstRuleThatApplies)
{
    // Freshness includes its ends. A sync 2 s ahead is accepted and not carried backward: 65.2 s
    // stays 1:06, where adding 2 s would give 1:08. At an age of exactly 15 s the snapshot still
    // counts, and with estimate off its value stays at 1:06 instead of running down to 0:51.
    const std::vector<TextCase> cases {
        // What keeps the clock off the stage reads the same in every format.
        {"no snapshot", unchanged, 0, everyFormat, u"Timing unavailable"_s, true},
        {"invalid snapshot", [](auto &s) { s.metric = u"minutes"_s; }, 0, everyFormat, u"Timing unavailable"_s},
        {"no seconds", [](auto &s) { s.seconds.reset(); }, 0, everyFormat, u"Timing unavailable"_s},
        {"synced 30 s ago, fresh for 15", unchanged, 30, everyFormat, u"Disconnected"_s},
        {"source not connected", [](auto &s) { s.sourceConnected = false; }, 0, everyFormat, u"Disconnected"_s},
        {"synced 2 s ahead (clock skew)", unchanged, -2, {Format::countdown}, u"1:06"_s},
        {"synced 2.5 s ahead", unchanged, -2.5, everyFormat, u"Disconnected"_s},
        {"exactly at the end of freshness", [](auto &s) { s.estimate = false; }, 15, {Format::countdown}, u"1:06"_s},
        {"Resi without cue, fresh", resiWithoutCue, 1, everyFormat, u"No upcoming cues"_s},
        {"Resi without cue, stale", resiWithoutCue, 16, everyFormat, u"Disconnected"_s},

        // The clock and its prefix.
        {"running", unchanged, 0, {Format::countdown}, u"1:06"_s},
        {"running, carried forward", unchanged, 10, {Format::countdown}, u"0:56"_s},
        {"overtime 8 s past its end",
            [](auto &s) {
                s.state = u"overtime"_s;
                // Negative seconds are time past the end, and the sign shown is U+2212, not a
                // hyphen-minus.
                s.seconds = -8;
            },
            0, {Format::countdown}, u"\u22120:08"_s},
        {"paused",
            [](auto &s) {
                s.state = u"paused"_s;
                // Read 5 s after the sync and still 1:30, since a paused timer is not carried
                // forward; a running one would show 1:25.
                s.seconds = 90;
            },
            5, {Format::countdown}, u"Paused \u00B7 1:30"_s},
        {"stopped", [](auto &s) { s.state = u"stopped"_s; }, 0, {Format::countdown}, u"Stopped \u00B7 1:06"_s},
        {"waiting for its start while paused",
            [](auto &s) {
                s.state = u"paused"_s;
                // Waiting for the start outranks the paused state, so the prefix is "Starts in"
                // and not "Paused".
                s.waitingForStart = true;
                s.seconds = 90;
            },
            0, {Format::countdown}, u"Starts in \u00B7 1:30"_s},
        {"CueTimer remaining in state unknown",
            [](auto &s) {
                s.provider = u"cueTimer"_s;
                // For this provider an unknown state still gives a clock, marked "Reported". The
                // next two rows show that it gives none with the elapsed metric or with the
                // provider that makeSnapshot sets.
                s.state = u"unknown"_s;
            },
            0, {Format::countdown}, u"Reported \u00B7 1:06"_s},
        {"CueTimer elapsed in state unknown",
            [](auto &s) {
                s.provider = u"cueTimer"_s;
                s.metric = u"elapsed"_s;
                s.state = u"unknown"_s;
            },
            0, {Format::countdown}, u"Timing unavailable"_s},
        {"another provider in state unknown", [](auto &s) { s.state = u"unknown"_s; }, 0, {Format::countdown},
            u"Timing unavailable"_s},

        // The item name.
        {"name and countdown, blanks around and between", [](auto &s) { s.name = u"  Walk   in  "_s; }, 0,
            {Format::nameAndCountdown}, u"Walk in\n1:06"_s},
        {"name only", unchanged, 0, {Format::nameOnly}, u"Walk-in"_s},
        {"name only, every kind of white space",
            [](auto &s) { s.name = u"\tWalk\r\n\u00A0in\u2028 \u3000now\u0085"_s; }, 0, {Format::nameOnly},
            u"Walk in now"_s},
        // U+0600 joins the character after it into one cluster, blank or not.
        {"name only, blank after a prepended mark", [](auto &s) { s.name = u"Intro\u0600 "_s; }, 0, {Format::nameOnly},
            u"Intro\u0600"_s},
        {"name only, no-break space after a prepended mark", [](auto &s) { s.name = u"\u0600\u00A0Intro"_s; }, 0,
            {Format::nameOnly}, u"\u0600 Intro"_s},
        {"name only, blank name", [](auto &s) { s.name = u" \n "_s; }, 0, {Format::nameOnly},
            u"Item name unavailable"_s},
        {"name only, empty name", [](auto &s) { s.name.clear(); }, 0, {Format::nameOnly}, u"Item name unavailable"_s},
        {"name and countdown, blank name", [](auto &s) { s.name = u"   "_s; }, 0, {Format::nameAndCountdown},
            u"1:06"_s},
        {"name and countdown, paused", [](auto &s) { s.state = u"paused"_s; }, 0, {Format::nameAndCountdown},
            u"Walk-in\nPaused \u00B7 1:06"_s},
    };

    for (const TextCase &c : cases) {
        WatchTimerSnapshot snapshot = runningCountdown();
        // Runs even where the snapshot is then withheld, so each row needs a callable change; an
        // empty std::function would throw here.
        c.change(snapshot);
        const std::optional<WatchTimerSnapshot> given = c.noSnapshot ? std::nullopt : std::optional(snapshot);
        for (const Format format : c.formats) {
            SCOPED_TRACE(::testing::Message() << c.name << ", format " << rawValue(format).toStdString());
            EXPECT_EQ(StageMessageText::makeText(given, synced + Duration(c.secondsAfterSync), format), c.expected);
        }
    }
}

TEST(StageMessageTextTests, FormatRawValuesLabelsAndStoredChoice)
{
    const std::vector<std::tuple<Format, QString, QString>> formats {
        {Format::countdown, u"countdown"_s, u"Countdown only"_s},
        {Format::nameAndCountdown, u"nameAndCountdown"_s, u"Item name and countdown"_s},
        {Format::nameOnly, u"nameOnly"_s, u"Item name only"_s},
    };
    const auto all = allCases<Format>();
    // Has to stop the test, since the loop indexes both lists by the size of formats. A format
    // added to the enum without a row above fails here.
    ASSERT_EQ(all.size(), formats.size());
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const auto &[format, raw, label] = formats[i];
        EXPECT_EQ(all[i], format);
        EXPECT_EQ(rawValue(format), raw);
        EXPECT_EQ(fromRawValue<Format>(raw), format);
        EXPECT_EQ(StageMessageText::label(format), label);
        EXPECT_EQ(StageMessageText::storedFormat(raw), format);
    }

    // Raw values match by exact case. The strict lookup gives nullopt, while storedFormat turns
    // the same text, a null one or a missing one into the countdown format.
    EXPECT_EQ(fromRawValue<Format>(u"NameOnly"), std::nullopt);
    EXPECT_EQ(StageMessageText::storedFormat(std::nullopt), Format::countdown);
    EXPECT_EQ(StageMessageText::storedFormat(u"NameOnly"_s), Format::countdown);
    EXPECT_EQ(StageMessageText::storedFormat(QString()), Format::countdown);
}
