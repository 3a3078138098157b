/*
 * Checks the limits, identity, equality and JSON form of a timer reading. The tests start from one
 * known valid reading, change a single aspect of it and look at the outcome, so a failure points
 * at that aspect. Decoding and validity are kept apart: decoding judges key presence, types and
 * spellings, while isValid judges lengths and ranges, so an out-of-range reading can be decoded
 * and then reported as invalid. Writing is strict too, because a number JSON cannot express must
 * raise an error.
 */
#include "model/SharedTimerReading.h"
#include "platform/Json.h"
#include "tests/support/MakeReading.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <limits>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;
using veltrane::testing::makeReading;

namespace {

// NaN compares false with everything, so a range check phrased as "below the minimum or above the
// maximum" would let it through; the rows using it guard against that.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

const QUuid sourceUUID(0xE621E1F8, 0xC36C, 0x495A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F);

// Returns a fresh value on each call, so tests may change it freely. It has seconds set and the
// other optional fields absent; the decoding and key tests rely on that, so setting another
// optional here would break them.
SharedTimerReading validReading()
{
    SharedTimerReading reading = makeReading(sourceUUID, u"7"_s, 300, Date::fromUnixSeconds(1'700'000'000));
    reading.title = u"Walk-in"_s;
    reading.rate = 1;
    reading.extrapolate = true;
    reading.capabilities = {SharedTimerAction::start, SharedTimerAction::pause};
    reading.available = true;
    return reading;
}

// A family of four: seven code points, eleven UTF-16 units, one character.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s;

// Goes through written bytes rather than just the JSON object, so string escaping and number
// formatting are part of what is compared.
SharedTimerReading roundTrip(const SharedTimerReading &reading)
{
    return SharedTimerReading::fromJSON(json::parse(json::write(reading.toJSON())));
}

// Supplies an object with every required key, so a decoding test can remove or replace one entry
// and know that entry caused the result.
QJsonObject validJSON()
{
    return validReading().toJSON();
}

} // namespace

// One row of the validity table: the change is applied to a fresh valid reading, and the name
// identifies the row when it fails.
struct ValidityCase {
    const char *name;
    std::function<void(SharedTimerReading &)> change;
    bool valid;
};

TEST(SharedTimerReading, ValidityLimits)
{
    // Bounds are inclusive, and most are tested on both sides. Text is counted in visible
    // characters, not UTF-16 units: 200 family emoji are 2,200 units and still fit the timerID
    // limit of 200. Seconds may run a 365-day year either way, 365 × 86,400 = 31,536,000, so half
    // a second more is refused. The rate spans 0 to 10 and broadcastFreshness 1 to 120.
    const ValidityCase cases[] = {
        {"as built", [](SharedTimerReading &) {}, true},
        {"empty timerID", [](SharedTimerReading &r) { r.timerID.clear(); }, false},
        {"timerID 200 ASCII", [](SharedTimerReading &r) { r.timerID = u"a"_s.repeated(200); }, true},
        {"timerID 201 ASCII", [](SharedTimerReading &r) { r.timerID = u"a"_s.repeated(201); }, false},
        {"timerID 200 family emoji", [](SharedTimerReading &r) { r.timerID = family.repeated(200); }, true},
        {"timerID 201 family emoji", [](SharedTimerReading &r) { r.timerID = family.repeated(201); }, false},
        {"empty title", [](SharedTimerReading &r) { r.title.clear(); }, true},
        {"title 256", [](SharedTimerReading &r) { r.title = u"\u00E9"_s.repeated(256); }, true},
        {"title 257", [](SharedTimerReading &r) { r.title = u"\u00E9"_s.repeated(257); }, false},
        {"details 512", [](SharedTimerReading &r) { r.details = family.repeated(512); }, true},
        {"details 513", [](SharedTimerReading &r) { r.details = u"d"_s.repeated(513); }, false},
        {"targetID 256", [](SharedTimerReading &r) { r.targetID = u"t"_s.repeated(256); }, true},
        {"targetID 257", [](SharedTimerReading &r) { r.targetID = u"t"_s.repeated(257); }, false},
        {"seconds absent", [](SharedTimerReading &r) { r.seconds.reset(); }, true},
        {"seconds +year", [](SharedTimerReading &r) { r.seconds = 31'536'000.0; }, true},
        {"seconds -year", [](SharedTimerReading &r) { r.seconds = -31'536'000.0; }, true},
        {"seconds year and a half second", [](SharedTimerReading &r) { r.seconds = 31'536'000.5; }, false},
        {"seconds below -year", [](SharedTimerReading &r) { r.seconds = -31'536'000.5; }, false},
        {"seconds NaN", [](SharedTimerReading &r) { r.seconds = notANumber; }, false},
        {"seconds infinity", [](SharedTimerReading &r) { r.seconds = infinity; }, false},
        {"seconds -infinity", [](SharedTimerReading &r) { r.seconds = -infinity; }, false},
        {"sampledAt NaN", [](SharedTimerReading &r) { r.sampledAt = Date::fromReferenceSeconds(notANumber); }, false},
        {"sampledAt infinity", [](SharedTimerReading &r) { r.sampledAt = Date::fromReferenceSeconds(infinity); },
            false},
        {"sampledAt distant past", [](SharedTimerReading &r) { r.sampledAt = Date::distantPast(); }, true},
        {"rate 0", [](SharedTimerReading &r) { r.rate = 0.0; }, true},
        {"rate -0", [](SharedTimerReading &r) { r.rate = -0.0; }, true},
        {"rate 10", [](SharedTimerReading &r) { r.rate = 10.0; }, true},
        {"rate 10.0001", [](SharedTimerReading &r) { r.rate = 10.0001; }, false},
        {"rate -0.5", [](SharedTimerReading &r) { r.rate = -0.5; }, false},
        {"rate NaN", [](SharedTimerReading &r) { r.rate = notANumber; }, false},
        {"rate infinity", [](SharedTimerReading &r) { r.rate = infinity; }, false},
        {"minimumSeconds -year", [](SharedTimerReading &r) { r.minimumSeconds = -31'536'000.0; }, true},
        {"minimumSeconds over a year", [](SharedTimerReading &r) { r.minimumSeconds = 31'536'001.0; }, false},
        {"minimumSeconds NaN", [](SharedTimerReading &r) { r.minimumSeconds = notANumber; }, false},
        {"minimumSeconds -infinity", [](SharedTimerReading &r) { r.minimumSeconds = -infinity; }, false},
        {"broadcastFreshness 1", [](SharedTimerReading &r) { r.broadcastFreshness = 1.0; }, true},
        {"broadcastFreshness 120", [](SharedTimerReading &r) { r.broadcastFreshness = 120.0; }, true},
        {"broadcastFreshness 0.5", [](SharedTimerReading &r) { r.broadcastFreshness = 0.5; }, false},
        {"broadcastFreshness 0", [](SharedTimerReading &r) { r.broadcastFreshness = 0.0; }, false},
        {"broadcastFreshness 121", [](SharedTimerReading &r) { r.broadcastFreshness = 121.0; }, false},
        {"broadcastFreshness NaN", [](SharedTimerReading &r) { r.broadcastFreshness = notANumber; }, false},
        {"broadcastFreshness infinity", [](SharedTimerReading &r) { r.broadcastFreshness = infinity; }, false},
        {"no capabilities, unavailable",
            [](SharedTimerReading &r) {
                // A source that offers no actions and is currently unavailable still gives a valid
                // reading; neither field has a minimum.
                r.capabilities.clear();
                r.available = false;
            },
            true},
    };
    for (const ValidityCase &c : cases) {
        SharedTimerReading reading = validReading();
        c.change(reading);
        EXPECT_EQ(reading.isValid(), c.valid) << c.name;
    }
}

TEST(SharedTimerReading, IdentityIsUpperCaseSourceThenTimerID)
{
    QJsonObject object = validJSON();
    // Lower case on input, so the upper-case result below shows that the identity is built from
    // the parsed UUID and not from the stored text.
    object[u"sourceID"_s] = u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s;
    object[u"timerID"_s] = u"clock:main:2"_s;
    const SharedTimerReading reading = SharedTimerReading::fromJSON(object);
    EXPECT_EQ(reading.id(), u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F:clock:main:2"_s);
    // A UUID contains no colon, so cutting at the first one recovers the timerID even when it
    // holds colons itself. Taking the last colon would leave just "2".
    EXPECT_EQ(reading.id().section(u':', 1), u"clock:main:2"_s);
}

TEST(SharedTimerReading, EqualityComparesEveryField)
{
    const SharedTimerReading base = validReading();
    EXPECT_EQ(base, validReading());

    SharedTimerReading reordered = base;
    // Capabilities form an ordered set, so the order in which they are listed must not affect
    // equality.
    reordered.capabilities = {SharedTimerAction::pause, SharedTimerAction::start};
    EXPECT_EQ(reordered, base);

    // Several rows separate present from absent: an empty details string, or a flag set to false,
    // is a different value from one that was not given. Merging the two would lose information a
    // provider sent.
    const std::function<void(SharedTimerReading &)> changes[] = {
        [](SharedTimerReading &r) { r.sourceID = QUuid::createUuid(); },
        [](SharedTimerReading &r) { r.seconds.reset(); },
        [](SharedTimerReading &r) { r.sampledAt += Duration(0.001); },
        [](SharedTimerReading &r) { r.capabilities.insert(SharedTimerAction::adjust); },
        [](SharedTimerReading &r) { r.details = QString(); },
        [](SharedTimerReading &r) { r.waitingForStart = false; },
        [](SharedTimerReading &r) { r.noUpcomingCue = false; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SharedTimerReading changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
    }
}

TEST(SharedTimerReading, JSONRoundTripKeepsEveryField)
{
    SharedTimerReading full = validReading();
    full.sourceID = QUuid::createUuid();
    // This fraction, like the sample time and rate below, is exact in binary, so an unequal result
    // points at the conversion and not at a rounded literal.
    full.seconds = -12.25;
    full.metric = SharedTimerMetric::playbackRemaining;
    full.state = SharedTimerState::overtime;
    full.sampledAt = Date::fromReferenceSeconds(722'000'000.125);
    full.rate = 0.5;
    full.capabilities = {SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::stop,
        SharedTimerAction::reset, SharedTimerAction::adjust};
    full.available = false;
    full.details = u"Speaker \u201CQ&A\u201D "_s + family;
    full.targetID = u"video:1"_s;
    // A present zero, like the false flag below, must come back as present; a writer that tests
    // truthiness instead of presence would drop it.
    full.minimumSeconds = 0;
    full.waitingForStart = true;
    full.broadcastFreshness = 30;
    full.broadcastResiPreview = false;
    full.noUpcomingCue = true;
    EXPECT_EQ(roundTrip(full), full);

    // The opposite extreme: no optional field and an empty capability set, which has to return as
    // empty and not as an error.
    const SharedTimerReading minimal = [] {
        SharedTimerReading r = validReading();
        r.seconds.reset();
        r.capabilities.clear();
        return r;
    }();
    EXPECT_EQ(roundTrip(minimal), minimal);
}

TEST(SharedTimerReading, WritesRequiredKeysAndOnlyPresentOptionals)
{
    SharedTimerReading reading = validReading();
    reading.seconds.reset();
    // Unix second 978,307,200 is the start of 2001 in UTC, the reference point for stored dates.
    // One minute later is therefore written as 60, and writing Unix time by mistake would give
    // 978,307,260.
    reading.sampledAt = Date::fromUnixSeconds(978'307'200 + 60);
    reading.capabilities = {SharedTimerAction::adjust};
    const QJsonObject object = reading.toJSON();

    QStringList keys = object.keys();
    keys.sort();
    // The whole key list is compared, so an extra key fails the test just as a missing one does.
    EXPECT_EQ(keys,
        (QStringList {u"available"_s, u"capabilities"_s, u"extrapolate"_s, u"metric"_s, u"rate"_s, u"sampledAt"_s,
            u"sourceID"_s, u"state"_s, u"timerID"_s, u"title"_s}));
    EXPECT_FALSE(object.contains(u"details"_s));
    EXPECT_EQ(object[u"sampledAt"_s].toDouble(), 60.0);
    EXPECT_EQ(object[u"sourceID"_s].toString(), u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);
    EXPECT_EQ(object[u"metric"_s].toString(), u"remaining"_s);
    EXPECT_EQ(object[u"state"_s].toString(), u"running"_s);
    EXPECT_EQ(object[u"capabilities"_s].toArray(), QJsonArray {u"adjust"_s});
    // An absent optional must leave its key out altogether instead of writing an explicit null.
    EXPECT_FALSE(json::write(object).contains("null"));
}

// JSON has no notation for NaN or infinity. The write has to throw, because silently storing null
// would turn a broken number into an absent one on the next read.
TEST(SharedTimerReading, NonFiniteNumberFailsTheWrite)
{
    const std::function<void(SharedTimerReading &)> changes[] = {
        [](SharedTimerReading &r) { r.seconds = notANumber; },
        [](SharedTimerReading &r) { r.rate = infinity; },
        [](SharedTimerReading &r) { r.minimumSeconds = -infinity; },
        [](SharedTimerReading &r) { r.broadcastFreshness = notANumber; },
        [](SharedTimerReading &r) { r.sampledAt = Date::fromReferenceSeconds(infinity); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SharedTimerReading reading = validReading();
        changes[i](reading);
        // Conversion and writing sit in one expression, so the test accepts the error from either
        // step.
        EXPECT_THROW(json::write(reading.toJSON()), json::EncodingError) << "change " << i;
    }
}

TEST(SharedTimerReading, DecodingRefusesMissingOrWrongRequiredValues)
{
    // Nothing is coerced: true is not a rate, 1 is not a flag, and names are case-sensitive, so
    // "Running" is refused. A braced UUID fails even though QUuid can parse one. The last two rows
    // show that an optional field of the wrong type is an error and is not treated as absent.
    const std::function<void(QJsonObject &)> changes[] = {
        [](QJsonObject &o) { o.remove(u"available"_s); },
        [](QJsonObject &o) { o[u"available"_s] = QJsonValue::Null; },
        [](QJsonObject &o) { o.remove(u"capabilities"_s); },
        [](QJsonObject &o) { o.remove(u"sampledAt"_s); },
        [](QJsonObject &o) { o[u"state"_s] = u"Running"_s; },
        [](QJsonObject &o) { o[u"metric"_s] = u"countdown"_s; },
        [](QJsonObject &o) {
            // One unknown entry rejects the whole reading, although "start" beside it is fine;
            // dropping just the unknown name would hide the mismatch.
            o[u"capabilities"_s] = QJsonArray {u"start"_s, u"skip"_s};
        },
        [](QJsonObject &o) { o[u"capabilities"_s] = QJsonArray {QJsonValue::Null}; },
        [](QJsonObject &o) { o[u"rate"_s] = true; },
        [](QJsonObject &o) { o[u"extrapolate"_s] = 1; },
        [](QJsonObject &o) { o[u"sourceID"_s] = u"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"_s; },
        [](QJsonObject &o) { o[u"sampledAt"_s] = u"2024-01-01T00:00:00Z"_s; },
        [](QJsonObject &o) { o[u"seconds"_s] = u"12"_s; },
        [](QJsonObject &o) { o[u"details"_s] = 5; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        QJsonObject object = validJSON();
        changes[i](object);
        EXPECT_THROW(SharedTimerReading::fromJSON(object), json::DecodingError) << "change " << i;
    }
    // A valid object wrapped in an array is still refused, since the root itself must be an
    // object.
    EXPECT_THROW(SharedTimerReading::fromJSON(QJsonArray {validJSON()}), json::DecodingError);
}

TEST(SharedTimerReading, DecodingTakesMissingOrNullOptionalsAsAbsent)
{
    const QString optionals[] = {u"seconds"_s, u"details"_s, u"targetID"_s, u"minimumSeconds"_s, u"waitingForStart"_s,
        u"broadcastFreshness"_s, u"broadcastResiPreview"_s, u"noUpcomingCue"_s};
    // Here every optional key exists with a null value, while the second object lacks the keys
    // entirely; both must decode to the same reading.
    QJsonObject withNulls = validJSON();
    for (const QString &key : optionals)
        withNulls[key] = QJsonValue::Null;
    QJsonObject without = validJSON();
    // Removing seconds is enough, because the base reading writes no other optional key.
    without.remove(u"seconds"_s);

    SharedTimerReading expected = validReading();
    expected.seconds.reset();
    EXPECT_EQ(SharedTimerReading::fromJSON(withNulls), expected);
    EXPECT_EQ(SharedTimerReading::fromJSON(without), expected);
    // Absent must stay distinct from false, so no default may be filled in for this flag.
    EXPECT_FALSE(SharedTimerReading::fromJSON(without).noUpcomingCue.has_value());
}

TEST(SharedTimerReading, DecodingCollapsesDuplicatesIgnoresUnknownKeysAndSkipsLimits)
{
    QJsonObject object = validJSON();
    // Four entries with "stop" three times reduce to a set of two, without an error.
    object[u"capabilities"_s] = QJsonArray {u"stop"_s, u"stop"_s, u"reset"_s, u"stop"_s};
    object[u"colour"_s] = u"red"_s;
    // A rate of 50 is over the limit of 10 and the timerID below is empty, yet both are decoded as
    // stored. Callers therefore have to ask isValid before relying on a decoded reading.
    object[u"rate"_s] = 50;
    object[u"timerID"_s] = QString();
    const SharedTimerReading reading = SharedTimerReading::fromJSON(object);
    EXPECT_EQ(reading.capabilities, (std::set {SharedTimerAction::stop, SharedTimerAction::reset}));
    EXPECT_EQ(reading.rate, 50);
    EXPECT_FALSE(reading.isValid());
}
