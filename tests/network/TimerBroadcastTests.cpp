/*
 * Checks a timer feed from both ends. makeClock turns a snapshot into a clock or refuses it,
 * encoded and decode carry the feed as JSON bytes, and makeReadings turns the received clocks into
 * readings for another source. Refusals come in two layers: decode throws json::DecodingError for
 * missing keys and for wrong types or words, while makeReadings throws SharedTimerError for values
 * out of range. The tables start from one valid snapshot, clock or feed and alter a fresh copy for
 * each row, so the trace name of a failing row tells which rule broke.
 */
#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "model/WatchTimerSnapshot.h"
#include "network/records/TimerBroadcast.h"
#include "platform/Json.h"
#include "tests/support/MakeReading.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>
#include <limits>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;
using veltrane::testing::makeReading;
using veltrane::testing::makeSnapshot;

namespace {

// NaN compares false with everything, so a range check written as "below 0 or above the limit"
// lets it through. That is why it gets rows of its own next to infinity.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The two times lie 123 s apart on purpose. A reading is placed from the receiver's time, the
// clock's age and the latency, so this gap must not show up in any expected value.
const Date sharedAt = Date::fromReferenceSeconds(700'000'000.0);
const Date receivedAt = Date::fromReferenceSeconds(700'000'123.0);
// Two different sources, so that a mix-up shows: the clock id is a digest over the sharing side's
// snapshot id, while the finished reading carries the receiving source.
const QUuid sharingSource(0xE621E1F8, 0xC36C, 0x495A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F);
const QUuid receivingSource(0x1B4E28BA, 0x2FA1, 0x11D2, 0x88, 0x3F, 0x00, 0x16, 0xD3, 0xCC, 0x42, 0x7E);

// A family of four: one character, eleven UTF-16 units.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s;

// A running ProPresenter countdown last synced 4 s before the feed is built.
WatchTimerSnapshot runningSnapshot(const QString &timerID = u"7"_s)
{
    // The sync time of 4 s before sharedAt is what makes the expected age 4 in the tests below.
    WatchTimerSnapshot snapshot = makeSnapshot(300, sharedAt - Duration(4), timerID);
    snapshot.sourceID = sharingSource;
    snapshot.source = u"Stage Left"_s;
    // With an age of 4 s, a freshness of 20 leaves 16 s to spare, so a snapshot left as it is
    // counts as available.
    snapshot.freshness = 20;
    return snapshot;
}

// A clock with a valid id derived from `n`, as a reader would accept it.
TimerBroadcast::Clock validClock(int n = 0)
{
    TimerBroadcast::Clock clock;
    // Base 16 gives lower-case digits, which the reader insists on, and the padding brings the id
    // to the exact length. For n = 31 the id is a row of zeros ending in 1f. Different n give
    // different ids, so clocks from this helper collide only when a test repeats a number.
    clock.id = QString::number(n, 16).rightJustified(TimerBroadcast::clockIDLength, u'0');
    clock.name = u"Sermon"_s;
    clock.metric = SharedTimerMetric::remaining;
    clock.state = SharedTimerState::running;
    clock.seconds = 600;
    clock.rate = 1;
    // Age 2 against freshness 20 keeps the clock available when a test adds a small latency.
    clock.age = 2;
    clock.freshness = 20;
    clock.moving = true;
    clock.available = true;
    return clock;
}

TimerBroadcast feedOf(QList<TimerBroadcast::Clock> clocks)
{
    // The version keeps its default, which the reader accepts; the rows for versions 0 and 2 set
    // it by hand.
    TimerBroadcast feed;
    feed.hostName = u"Sanctuary Mac"_s;
    feed.timers = std::move(clocks);
    return feed;
}

// Gives the error code when the feed is refused and nothing when it is accepted. An exception of
// another type is not caught here and fails the calling test.
std::optional<SharedTimerError::Case> refusal(
    const TimerBroadcast &feed, double latency, bool includeResiPreviews = true)
{
    try {
        feed.makeReadings(receivingSource, receivedAt, includeResiPreviews, latency);
        return std::nullopt;
    } catch (const SharedTimerError &error) {
        return error.code();
    }
}

} // namespace

// The road of one countdown: a snapshot on the sharing Mac, its clock in the feed's bytes, and the
// reading another Mac makes of them.
TEST(TimerBroadcast, FeedWrittenByOneMacIsReadByAnother)
{
    // The three snapshots keep their places 0, 1 and 2 through the clocks, the JSON array and the
    // readings, so the checks below can go by index.
    WatchTimerSnapshot walkIn = runningSnapshot(u"7"_s);
    walkIn.minimumSeconds = -30;
    walkIn.waitingForStart = true;
    WatchTimerSnapshot resi = runningSnapshot(u"next-cue"_s);
    resi.provider = u"resi"_s;
    WatchTimerSnapshot unknownTime = runningSnapshot(u"9"_s);
    // A timer without a known time is still shared. It loses its seconds and its availability, but
    // not its metric and state.
    unknownTime.seconds.reset();
    unknownTime.metric = u"elapsed"_s;
    unknownTime.state = u"paused"_s;

    TimerBroadcast sent;
    sent.hostName = u"Sanctuary Mac"_s;
    for (const WatchTimerSnapshot &snapshot : {walkIn, resi, unknownTime})
        sent.timers.append(TimerBroadcast::makeClock(snapshot, sharedAt).value());

    const QByteArray body = sent.encoded();
    // A value that is absent is left out of the JSON instead of being written as null, although
    // the decoder would take null for the optional keys.
    EXPECT_FALSE(body.contains("null")) << body.constData();
    const QJsonArray clocks = json::parse(body).toObject().value(u"timers"_s).toArray();
    EXPECT_TRUE(clocks.at(0).toObject().contains(u"minimumSeconds"_s));
    EXPECT_FALSE(clocks.at(2).toObject().contains(u"seconds"_s));
    EXPECT_FALSE(clocks.at(2).toObject().contains(u"waitingForStart"_s));

    const TimerBroadcast received = TimerBroadcast::decode(body);
    // Equality after the round trip shows that the left-out keys come back as absent values and
    // not as zero or false.
    EXPECT_EQ(received, sent);

    const QList<SharedTimerReading> readings = received.makeReadings(receivingSource, receivedAt, true, 0.5);
    ASSERT_EQ(readings.size(), 3);

    // The sample lies 4.5 s before receipt: 4 s of age when the feed was built plus 0.5 s of
    // latency. The seconds stay at the sampled 300, since the time that has passed is told by the
    // sample time alone.
    SharedTimerReading expected = makeReading(receivingSource,
        u"29e69bd92f0a8529e745924b5f31da55f07f99045604aeca2f01e9f8beeb7830"_s, 300, receivedAt - Duration(4.5));
    expected.title = u"Walk-in"_s;
    expected.rate = 1;
    expected.extrapolate = true;
    expected.available = true;
    expected.minimumSeconds = -30;
    expected.waitingForStart = true;
    expected.broadcastFreshness = 20;
    expected.broadcastResiPreview = false;
    // The reading is compared whole, so a field not set above must still have the value that
    // makeReading gives it.
    EXPECT_EQ(readings[0], expected);

    EXPECT_EQ(readings[1].broadcastResiPreview, true);
    EXPECT_FALSE(readings[2].seconds.has_value());
    // An age of 4.5 s is well within the freshness of 20, so it is the missing time alone that
    // makes this reading unavailable.
    EXPECT_FALSE(readings[2].available);
    EXPECT_EQ(readings[2].metric, SharedTimerMetric::elapsed);
    EXPECT_EQ(readings[2].state, SharedTimerState::paused);
}

TEST(TimerBroadcast, ClockIDIsSHA256HexOfTheSnapshotID)
{
    // Reference digests computed independently of Qt.
    const struct {
        // The second id holds a non-ASCII letter, so its digest also pins the byte encoding in
        // which the text is hashed. A change there would give the same timers new ids on receiving
        // Macs.
        QString snapshotID;
        QString clockID;
    } cases[] = {
        {u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F:7"_s,
            u"29e69bd92f0a8529e745924b5f31da55f07f99045604aeca2f01e9f8beeb7830"_s},
        {u"local:caf\u00E9"_s, u"a18683359ac5a480ca2d419a34d6c433209e8c16fea33ac77bc6bf83ff17ddec"_s},
    };
    for (const auto &c : cases) {
        WatchTimerSnapshot snapshot = runningSnapshot();
        // Only the id is replaced while the source and timer ids stay, which shows that the digest
        // is taken from this field and not put together again from the other two.
        snapshot.id = c.snapshotID;
        EXPECT_EQ(TimerBroadcast::makeClock(snapshot, sharedAt).value().id, c.clockID) << c.snapshotID.toStdString();
    }
}

// The defaults describe what runningSnapshot gives without a change: age 4, available, no preview.
// A row spells out only what differs, and with shared false the later fields are not looked at.
struct MakeClockCase {
    const char *name;
    std::function<void(WatchTimerSnapshot &)> change;
    bool shared;
    double age = 4;
    bool available = true;
    bool resiPreview = false;
};

TEST(TimerBroadcast, MakeClockTiming)
{
    // Positive values put the sync after now, as when the source's clock runs ahead; negative ones
    // put it in the past.
    const auto syncedAt = [](double secondsAfterNow) {
        return [secondsAfterNow](WatchTimerSnapshot &s) { s.lastSourceSync = sharedAt + Duration(secondsAfterNow); };
    };
    // The age is held between 0 and 86,400 s: a sync 3 s ahead gives 0, and one two days (172,800
    // s) back gives 86,400. Availability is judged apart from that. A sync 2 s ahead is still
    // accepted and 3 s is not, and the freshness limit itself counts as fresh, so 20 s passes and
    // 20.5 s fails. An unavailable clock is still shared; a refused one is missing altogether. The
    // provider text is matched with its case, so "Resi" is no preview.
    const MakeClockCase cases[] = {
        {"as built", [](WatchTimerSnapshot &) {}, true},
        {"invalid snapshot", [](WatchTimerSnapshot &s) { s.rate = 11; }, false},
        {"unknown metric text", [](WatchTimerSnapshot &s) { s.metric = u"Remaining"_s; }, false},
        {"freshness 0.5", [](WatchTimerSnapshot &s) { s.freshness = 0.5; }, false},
        {"freshness 1, synced 4 s ago", [](WatchTimerSnapshot &s) { s.freshness = 1; }, true, 4, false},
        {"synced 3 s ahead of now", syncedAt(3), true, 0, false},
        {"synced 2 s ahead of now", syncedAt(2), true, 0, true},
        {"synced exactly freshness ago", syncedAt(-20), true, 20, true},
        {"synced just past freshness", syncedAt(-20.5), true, 20.5, false},
        {"synced two days ago", syncedAt(-2 * 86'400), true, 86'400, false},
        {"no seconds", [](WatchTimerSnapshot &s) { s.seconds.reset(); }, true, 4, false},
        {"source disconnected", [](WatchTimerSnapshot &s) { s.sourceConnected = false; }, true, 4, false},
        {"provider Resi", [](WatchTimerSnapshot &s) { s.provider = u"Resi"_s; }, true, 4, true, false},
        {"provider resi", [](WatchTimerSnapshot &s) { s.provider = u"resi"_s; }, true, 4, true, true},
    };
    for (const MakeClockCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new snapshot per row, so that one row's change does not carry over into the next.
        WatchTimerSnapshot snapshot = runningSnapshot();
        c.change(snapshot);
        const std::optional<TimerBroadcast::Clock> clock = TimerBroadcast::makeClock(snapshot, sharedAt);
        // A mismatch ends the test here, so past this line an empty clock is an expected refusal
        // and skipping it hides nothing.
        ASSERT_EQ(clock.has_value(), c.shared);
        if (!clock)
            continue;
        EXPECT_EQ(clock->age, c.age);
        EXPECT_EQ(clock->available, c.available);
        EXPECT_EQ(clock->resiPreview, c.resiPreview);
        // The seconds go out as sampled, not moved on by the age. Doing both would count the same
        // 4 s twice at the receiver.
        EXPECT_EQ(clock->seconds, snapshot.seconds);
        EXPECT_EQ(clock->moving, snapshot.estimate);
    }
}

TEST(TimerBroadcast, DecodingIsStrictAboutTheNamedKeysOnly)
{
    // Built by the encoder itself, so the accepted base follows the written format, and each row
    // departs from it by its own change.
    const QJsonObject valid = feedOf({validClock()}).toJSON();
    const auto withClock = [&valid](const std::function<void(QJsonObject &)> &change) {
        QJsonObject feed = valid;
        QJsonArray clocks = feed.value(u"timers"_s).toArray();
        QJsonObject clock = clocks.at(0).toObject();
        change(clock);
        // Qt hands out the array and the clock as copies, so the changed clock has to be put back
        // into the array and the array back into the feed. Without both steps each row would test
        // the unchanged document.
        clocks.replace(0, clock);
        feed.insert(u"timers"_s, clocks);
        return feed;
    };
    const auto withFeed = [&valid](const std::function<void(QJsonObject &)> &change) {
        QJsonObject feed = valid;
        change(feed);
        return feed;
    };
    // Required keys must be there with the right type, and null does not count as a value for
    // them: resiPreview fails both when missing and when null. Optional keys may be null. Words
    // are matched with their case, so "Running" is no state. A version of 1.0 is a whole number
    // and passes, while 1.5 is refused and not cut down to 1.
    const struct {
        const char *name;
        QJsonValue document;
        bool decodes;
    } cases[] = {
        {"as written", valid, true},
        {"unknown keys",
            [&withClock] {
                // One unknown key goes into the clock and one into the feed, as tolerance is
                // needed at both levels for a newer sender to add keys.
                QJsonObject feed = withClock([](QJsonObject &c) { c.insert(u"colour"_s, 1); });
                feed.insert(u"server"_s, u"x"_s);
                return feed;
            }(),
            true},
        {"version 1.0", withFeed([](QJsonObject &f) { f.insert(u"version"_s, 1.0); }), true},
        {"seconds null", withClock([](QJsonObject &c) { c.insert(u"seconds"_s, QJsonValue::Null); }), true},
        {"minimumSeconds and waitingForStart null", withClock([](QJsonObject &c) {
             c.insert(u"minimumSeconds"_s, QJsonValue::Null);
             c.insert(u"waitingForStart"_s, QJsonValue::Null);
         }),
            true},
        {"no resiPreview", withClock([](QJsonObject &c) { c.remove(u"resiPreview"_s); }), false},
        {"resiPreview null", withClock([](QJsonObject &c) { c.insert(u"resiPreview"_s, QJsonValue::Null); }), false},
        {"no age", withClock([](QJsonObject &c) { c.remove(u"age"_s); }), false},
        {"state not listed", withClock([](QJsonObject &c) { c.insert(u"state"_s, u"Running"_s); }), false},
        {"metric not listed", withClock([](QJsonObject &c) { c.insert(u"metric"_s, u"countdown"_s); }), false},
        {"moving as number", withClock([](QJsonObject &c) { c.insert(u"moving"_s, 1); }), false},
        {"seconds as text", withClock([](QJsonObject &c) { c.insert(u"seconds"_s, u"12"_s); }), false},
        {"waitingForStart as number", withClock([](QJsonObject &c) { c.insert(u"waitingForStart"_s, 0); }), false},
        {"version 1.5", withFeed([](QJsonObject &f) { f.insert(u"version"_s, 1.5); }), false},
        {"version as text", withFeed([](QJsonObject &f) { f.insert(u"version"_s, u"1"_s); }), false},
        {"no hostName", withFeed([](QJsonObject &f) { f.remove(u"hostName"_s); }), false},
        {"timers an object", withFeed([](QJsonObject &f) { f.insert(u"timers"_s, QJsonObject()); }), false},
        {"clock not an object", withFeed([](QJsonObject &f) { f.insert(u"timers"_s, QJsonArray {u"x"_s}); }), false},
        {"top level an array", QJsonArray {valid}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The document goes through bytes, as it would over the network, so parsing is tested
        // along with the reading of keys.
        const QByteArray body = json::write(c.document);
        if (c.decodes)
            EXPECT_NO_THROW(TimerBroadcast::decode(body));
        else
            EXPECT_THROW(TimerBroadcast::decode(body), json::DecodingError);
    }
}

TEST(TimerBroadcast, EncodingFailsWholeOnANonFiniteNumber)
{
    TimerBroadcast::Clock broken = validClock(1);
    // Qt's own JSON writer turns an infinite number into null, and null seconds decode as "no time
    // known". Without the error a receiver would silently get a different timer.
    broken.seconds = infinity;
    EXPECT_THROW(feedOf({validClock(0), broken}).encoded(), json::EncodingError);
}

struct ReadingsCase {
    const char *name;
    std::function<void(TimerBroadcast &)> change;
    bool accepted;
    double latency = 0;
};

TEST(TimerBroadcast, MakeReadingsRefusesAFaultyFeedWhole)
{
    // Wraps a change to one clock as a change to the feed. The wrapped function is captured by
    // value, because the row outlives the call that made it.
    const auto clockChange = [](std::function<void(TimerBroadcast::Clock &)> change) {
        // The fault sits in the last of three clocks, so no earlier reading may leak out.
        return [change](TimerBroadcast &feed) {
            feed.timers = {validClock(1), validClock(2), validClock(3)};
            change(feed.timers.last());
        };
    };
    // The ids run from 0 upwards and are all different, so the count is the only thing that can
    // get such a feed refused.
    const auto clocks = [](int count) {
        return [count](TimerBroadcast &feed) {
            feed.timers.clear();
            for (int i = 0; i < count; ++i)
                feed.timers.append(validClock(i));
        };
    };
    // Most rows come in pairs around a limit. Names are counted in characters as a reader sees
    // them: 128 family emoji are 1,408 UTF-16 units and still pass, while 129 plain letters do
    // not. Ids are exactly 64 lower-case ASCII hex digits, so digits of another script fail
    // although Unicode calls them digits. Age runs from 0 to 86,400 inclusive, where negative zero
    // equals 0 and 86,400.5 is not rounded down. The limit on seconds is 365 days, 31,536,000.
    const ReadingsCase cases[] = {
        {"as built", [](TimerBroadcast &) {}, true},
        {"no clocks", clocks(0), true},
        {"32 clocks", clocks(32), true},
        {"33 clocks", clocks(33), false},
        {"version 2", [](TimerBroadcast &f) { f.version = 2; }, false},
        {"version 0", [](TimerBroadcast &f) { f.version = 0; }, false},
        {"empty hostName", [](TimerBroadcast &f) { f.hostName.clear(); }, false},
        {"hostName 128 family emoji", [](TimerBroadcast &f) { f.hostName = family.repeated(128); }, true},
        {"hostName 129 characters", [](TimerBroadcast &f) { f.hostName = u"x"_s.repeated(129); }, false},
        {"duplicate ids",
            [](TimerBroadcast &f) {
                // The repeated id is not next to its twin, so comparing neighbours would miss it.
                f.timers = {validClock(1), validClock(2), validClock(1)};
            },
            false},
        {"upper-case id digit", clockChange([](auto &c) { c.id.replace(0, 1, u'A'); }), false},
        {"id of 63 digits", clockChange([](auto &c) { c.id.chop(1); }), false},
        {"id of 65 digits", clockChange([](auto &c) { c.id += u'0'; }), false},
        {"id with a non-hex letter", clockChange([](auto &c) { c.id.replace(0, 1, u'g'); }), false},
        {"id of 64 non-ASCII digits", clockChange([](auto &c) { c.id = u"\u0661"_s.repeated(64); }), false},
        {"age 86400", clockChange([](auto &c) { c.age = 86'400; }), true},
        {"age negative zero", clockChange([](auto &c) { c.age = -0.0; }), true},
        {"age -1", clockChange([](auto &c) { c.age = -1; }), false},
        {"age 86400.5", clockChange([](auto &c) { c.age = 86'400.5; }), false},
        {"age 86401", clockChange([](auto &c) { c.age = 86'401; }), false},
        {"age NaN", clockChange([](auto &c) { c.age = notANumber; }), false},
        {"name 256 characters", clockChange([](auto &c) { c.name = family.repeated(256); }), true},
        {"name 257 characters", clockChange([](auto &c) { c.name = u"n"_s.repeated(257); }), false},
        {"rate 11", clockChange([](auto &c) { c.rate = 11; }), false},
        {"freshness 121", clockChange([](auto &c) { c.freshness = 121; }), false},
        {"freshness 0.5", clockChange([](auto &c) { c.freshness = 0.5; }), false},
        {"seconds beyond a year", clockChange([](auto &c) { c.seconds = 31'536'001; }), false},
        {"minimumSeconds infinite", clockChange([](auto &c) { c.minimumSeconds = -infinity; }), false},
        {"negative latency", [](TimerBroadcast &) {}, false, -0.001},
        {"latency NaN", [](TimerBroadcast &) {}, false, notANumber},
        {"latency infinite", [](TimerBroadcast &) {}, false, infinity},
    };
    for (const ReadingsCase &c : cases) {
        SCOPED_TRACE(c.name);
        TimerBroadcast feed = feedOf({validClock()});
        c.change(feed);
        if (c.accepted) {
            EXPECT_EQ(refusal(feed, c.latency), std::nullopt);
            // With previews admitted, an accepted feed gives one reading per clock, and an empty
            // feed gives an empty list instead of an error.
            EXPECT_EQ(feed.makeReadings(receivingSource, receivedAt, true, c.latency).size(), feed.timers.size());
        } else {
            // Whatever the fault, the caller sees the same error code.
            EXPECT_EQ(refusal(feed, c.latency), SharedTimerError::response);
        }
    }
}

TEST(TimerBroadcast, ResiPreviewsAreAdmittedOnlyWithTheFlag)
{
    TimerBroadcast::Clock preview = validClock(2);
    preview.resiPreview = true;
    // The preview sits in the middle, so leaving it out also shows that the others keep their
    // order.
    const TimerBroadcast feed = feedOf({validClock(1), preview, validClock(3)});

    const QList<SharedTimerReading> without = feed.makeReadings(receivingSource, receivedAt, false, 0);
    ASSERT_EQ(without.size(), 2);
    EXPECT_EQ(without[0].timerID, validClock(1).id);
    EXPECT_EQ(without[1].timerID, validClock(3).id);

    const QList<SharedTimerReading> with = feed.makeReadings(receivingSource, receivedAt, true, 0);
    ASSERT_EQ(with.size(), 3);
    EXPECT_EQ(with[1].timerID, preview.id);
    EXPECT_EQ(with[1].broadcastResiPreview, true);

    // A left-out clock is still checked: a faulty one fails the feed either way.
    TimerBroadcast faulty = feed;
    // Index 1 is the preview, the clock that the call below leaves out.
    faulty.timers[1].rate = 11;
    EXPECT_EQ(refusal(faulty, 0, false), SharedTimerError::response);
}

TEST(TimerBroadcast, SampleIsPlacedAgeAndLatencyBeforeNow)
{
    // The sample lies age plus latency before receipt, and that sum is held against the freshness:
    // 10 + 3 = 13 is stale at 12 but good at 13. A clock sent as unavailable stays so, even with a
    // sum of 0.
    const struct {
        const char *name;
        double age;
        double freshness;
        bool clockAvailable;
        double latency;
        double sinceSample;
        bool available;
    } cases[] = {
        {"stale once latency is added", 10, 12, true, 3, 13, false},
        {"exactly at freshness", 10, 13, true, 3, 13, true},
        {"fractional age and latency", 10.25, 20, true, 2.5, 12.75, true},
        {"sharing Mac said unavailable", 0, 20, false, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TimerBroadcast::Clock clock = validClock();
        clock.age = c.age;
        clock.freshness = c.freshness;
        clock.available = c.clockAvailable;
        const QList<SharedTimerReading> readings
            = feedOf({clock}).makeReadings(receivingSource, receivedAt, true, c.latency);
        ASSERT_EQ(readings.size(), 1);
        // Exact comparison works here because 13, 12.75 and 0 have exact binary forms, and so has
        // the difference at this size. A row with a value such as 0.1 could fail through rounding
        // alone.
        EXPECT_EQ(readings[0].sampledAt.timeIntervalSinceReferenceDate(),
            receivedAt.timeIntervalSinceReferenceDate() - c.sinceSample);
        EXPECT_EQ(readings[0].available, c.available);
    }
}
