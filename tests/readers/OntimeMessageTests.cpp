/*
 * Feeds Ontime messages to applyOntimeMessage and checks both the timer readings it returns and
 * the state it keeps. A test builds the bytes with message() and passes them through apply() or
 * readings(), which add a fixed source ID, a fixed time and the fixture's state. That state is
 * carried from one message to the next, so several tests depend on the order of their messages,
 * and those that need a clean start reset it. There are three outcomes: a list of readings,
 * possibly empty, no value when the message does not concern the timers, and an exception when it
 * cannot be read. The last test checks the mapping from playback words to timer states on its own.
 */
#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "readers/OntimeMessage.h"
#include "tests/support/SharedTimerErrorOf.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

// Random on each run, so tests may compare with it but must not expect a certain text.
const QUuid sourceID = QUuid::createUuid();
// A fixed time lets sampledAt be compared exactly.
const Date now = Date::fromReferenceSeconds(800'000'000);

// An undefined payload leaves the key out, while a null one is written as null, so tests can tell
// the two apart. The last parameter puts the kind under another key, such as "tag".
QByteArray message(const QString &kind, const QJsonValue &payload, const QString &kindKey = u"type"_s)
{
    QJsonObject object {{kindKey, kind}};
    if (!payload.isUndefined())
        object.insert(u"payload"_s, payload);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// GoogleTest builds a new fixture for each test, so the state starts empty there; within a test it
// grows with each message.
class OntimeMessage : public ::testing::Test {
protected:
    // No value means that the message was ignored. An empty list means that it was taken in but
    // there is no timer to report.
    std::optional<QList<SharedTimerReading>> apply(const QByteArray &bytes)
    {
        return applyOntimeMessage(bytes, sourceID, now, state);
    }

    // The readings of a message that must concern the timers.
    QList<SharedTimerReading> readings(const QByteArray &bytes)
    {
        const auto result = apply(bytes);
        // A function that returns a value cannot use ASSERT_TRUE. After a failure here the empty
        // list makes the caller's own size check fail, where reading the empty optional would
        // throw.
        EXPECT_TRUE(result.has_value());
        return result.value_or(QList<SharedTimerReading>());
    }

    // Passed to each apply() call and changed by it; tests also read and restore it directly to
    // see what a message stored.
    OntimeTimerState state;
};

// One row: the timer and event objects that go into the message, then the reading expected from
// them. Empty seconds mean that the reading must have no time at all.
struct CurrentCase {
    const char *name;
    QJsonObject timer;
    QJsonObject eventNow;
    std::optional<double> seconds;
    SharedTimerMetric metric;
    SharedTimerState state;
};

} // namespace

// The timer type picks the field and the metric, and playback picks the state. A countdown reads
// current in milliseconds, so 90000 gives 90 s, and below zero a running one turns to overtime. A
// count-up reads elapsed and does not fall back on current when it is absent. The clock type may
// go below zero and still counts as running: -1000 gives -1 s without overtime.
TEST_F(OntimeMessage, CurrentTimerFollowsTimerTypeAndPlayback)
{
    const CurrentCase cases[] = {
        {"countdown plays", {{u"current"_s, 90000}, {u"playback"_s, u"play"_s}}, {}, 90, SharedTimerMetric::remaining,
            SharedTimerState::running},
        {"countdown below zero", {{u"current"_s, -5000}, {u"playback"_s, u"play"_s}}, {}, -5,
            SharedTimerMetric::remaining, SharedTimerState::overtime},
        {"unknown timer type is a countdown", {{u"current"_s, -5000}, {u"playback"_s, u"play"_s}},
            {{u"timerType"_s, u"count-down"_s}}, -5, SharedTimerMetric::remaining, SharedTimerState::overtime},
        {"count-up reads elapsed, never overtime",
            {{u"current"_s, -5000}, {u"elapsed"_s, 12000}, {u"playback"_s, u"play"_s}},
            {{u"timerType"_s, u"count-up"_s}}, 12, SharedTimerMetric::elapsed, SharedTimerState::running},
        {"count-up without elapsed has no seconds", {{u"current"_s, 4000}, {u"playback"_s, u"play"_s}},
            {{u"timerType"_s, u"count-up"_s}}, std::nullopt, SharedTimerMetric::elapsed, SharedTimerState::running},
        {"clock", {{u"current"_s, -1000}, {u"playback"_s, u"play"_s}}, {{u"timerType"_s, u"clock"_s}}, -1,
            SharedTimerMetric::unknown, SharedTimerState::running},
        {"none", {{u"current"_s, 1000}, {u"playback"_s, u"pause"_s}}, {{u"timerType"_s, u"none"_s}}, 1,
            SharedTimerMetric::unknown, SharedTimerState::paused},
        {"roll mode runs", {{u"current"_s, 1000}, {u"playback"_s, u"roll"_s}}, {}, 1, SharedTimerMetric::remaining,
            SharedTimerState::running},
        {"roll mode below zero", {{u"current"_s, -1000}, {u"playback"_s, u"roll"_s}}, {}, -1,
            SharedTimerMetric::remaining, SharedTimerState::overtime},
        {"armed", {{u"current"_s, 1000}, {u"playback"_s, u"armed"_s}}, {}, 1, SharedTimerMetric::remaining,
            SharedTimerState::stopped},
        {"stop", {{u"current"_s, 1000}, {u"playback"_s, u"stop"_s}}, {}, 1, SharedTimerMetric::remaining,
            SharedTimerState::stopped},
        {"playback is case-sensitive", {{u"current"_s, 1000}, {u"playback"_s, u"Play"_s}}, {}, 1,
            SharedTimerMetric::remaining, SharedTimerState::unknown},
        {"no playback", {{u"current"_s, 1000}}, {}, 1, SharedTimerMetric::remaining, SharedTimerState::unknown},
        {"no current", {{u"playback"_s, u"play"_s}}, {}, std::nullopt, SharedTimerMetric::remaining,
            SharedTimerState::running},
        {"Boolean current is absent", {{u"current"_s, true}, {u"playback"_s, u"play"_s}}, {}, std::nullopt,
            SharedTimerMetric::remaining, SharedTimerState::running},
    };
    for (const CurrentCase &test : cases) {
        SCOPED_TRACE(test.name);
        // Keeps the rows independent, since the state would otherwise carry the last row's objects
        // into this one.
        state = {};
        const auto result
            = readings(message(u"poll"_s, QJsonObject {{u"timer"_s, test.timer}, {u"eventNow"_s, test.eventNow}}));
        ASSERT_EQ(result.size(), 1);
        EXPECT_EQ(result[0].timerID, u"current"_s);
        EXPECT_EQ(result[0].seconds, test.seconds);
        EXPECT_EQ(result[0].metric, test.metric);
        EXPECT_EQ(result[0].state, test.state);
    }
}

TEST_F(OntimeMessage, RollModeWaitsUnknownBeforeTheEventAndCountsDuringIt)
{
    // The shape Ontime 4 sends in roll mode: before the event's start `current` stays at the
    // full duration and the wait runs in `secondaryTimer`.
    const QByteArray waiting = R"({"type":"ontime","payload":{"clock":45296000,
        "timer":{"addedTime":0,"current":3600000,"duration":3600000,"elapsed":null,
            "expectedFinish":null,"finishedAt":null,"phase":"pending","playback":"roll",
            "secondaryTimer":95000,"startedAt":null},
        "onAir":false,
        "runtime":{"selectedEventIndex":0,"numEvents":3,"offset":0,"actualStart":null},
        "eventNow":{"id":"a1b2c","type":"event","title":"Welcome","timeStart":45391000,
            "timeEnd":48991000,"duration":3600000,"timerType":"count-down"},
        "eventNext":null}})";
    const auto before = readings(waiting);
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before[0].title, u"Welcome"_s);
    EXPECT_EQ(before[0].seconds, 3600);
    // The frozen 3600 s are still reported, but the state must not say running, or the reading
    // would look like a countdown that has begun.
    EXPECT_EQ(before[0].state, SharedTimerState::unknown);

    // This kind carries the timer object itself, without a "timer" key around it, and replaces
    // just that part of the state. Half a second into the event, 3600000 - 500 leaves 3599500 ms,
    // read as 3599.5 s.
    const QByteArray started = R"({"type":"ontime-timer","payload":{"addedTime":0,"current":3599500,
        "duration":3600000,"elapsed":500,"expectedFinish":48991000,"finishedAt":null,
        "phase":"default","playback":"roll","secondaryTimer":null,"startedAt":45391000}})";
    const auto during = readings(started);
    ASSERT_EQ(during.size(), 1);
    EXPECT_EQ(during[0].seconds, 3599.5);
    EXPECT_EQ(during[0].state, SharedTimerState::running);
}

TEST_F(OntimeMessage, CurrentReadingCarriesEventAndConstantFields)
{
    // Longer than the limit of 256 characters, so the title must come back cut.
    const QString longTitle = QString(300, u'x');
    const auto result = readings(message(u"ontime"_s,
        QJsonObject {{u"timer"_s, QJsonObject {{u"current"_s, 1500}, {u"playback"_s, u"play"_s}}},
            {u"eventNow"_s, QJsonObject {{u"title"_s, longTitle}, {u"id"_s, u"evt-1"_s}}}}));
    ASSERT_EQ(result.size(), 1);
    const SharedTimerReading &reading = result[0];
    EXPECT_EQ(reading.sourceID, sourceID);
    EXPECT_EQ(reading.sampledAt, now);
    EXPECT_EQ(reading.title, QString(256, u'x'));
    EXPECT_EQ(reading.targetID, u"evt-1"_s);
    EXPECT_EQ(reading.seconds, 1.5);
    EXPECT_EQ(reading.rate, 1.0);
    // The reading is not to be counted on between messages, even though the timer plays at rate 1.
    EXPECT_FALSE(reading.extrapolate);
    EXPECT_TRUE(reading.available);
    EXPECT_EQ(reading.details, std::nullopt);
    // The current timer can be reset; the auxiliary timers offer the same actions without that
    // one.
    EXPECT_EQ(reading.capabilities,
        (std::set {SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::stop,
            SharedTimerAction::reset, SharedTimerAction::adjust}));

    // A timer part leaves eventNow alone, so without this reset the long title and the event ID
    // would still be there and the fallbacks would not show.
    state = {};
    const auto untitled = readings(message(u"ontime-timer"_s, QJsonObject {{u"current"_s, 0}}));
    ASSERT_EQ(untitled.size(), 1);
    EXPECT_EQ(untitled[0].title, u"Current event"_s);
    EXPECT_EQ(untitled[0].targetID, std::nullopt);
}

TEST_F(OntimeMessage, LongTitleIsCutBetweenWholeCharacters)
{
    // An emoji beside Devanagari once counted as two characters and was cut in half.
    const QString pray = u"\U0001F64F"_s;
    // One letter and 300 emoji make 301 characters, and 256 may stay: the letter and 255 emoji. An
    // emoji takes two UTF-16 units, so the kept title is 511 units long; a limit counted in units
    // would cut far too early.
    const QString title = u"\u0928"_s + pray.repeated(300);
    const auto result = readings(message(u"ontime"_s,
        QJsonObject {
            {u"timer"_s, QJsonObject {{u"current"_s, 1500}}}, {u"eventNow"_s, QJsonObject {{u"title"_s, title}}}}));
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].title, u"\u0928"_s + pray.repeated(255));
}

// The two halves are independent, and the separator appears when both are there. A count is used
// from 0 to 1000000 inclusive and loses its fraction, so 2.7 gives 2 events; a count outside that
// range, a Boolean or a text is left out. With neither half the details are absent, not empty.
TEST_F(OntimeMessage, DetailsJoinRundownAndNextEvent)
{
    struct Case {
        QJsonValue numEvents;
        QJsonValue nextTitle;
        std::optional<QString> details;
    };
    const Case cases[] = {
        {12, u"Sermon"_s, u"Rundown: 12 events \u00B7 Next: Sermon"_s},
        {2.7, QJsonValue::Undefined, u"Rundown: 2 events"_s},
        {1, QJsonValue::Undefined, u"Rundown: 1 events"_s},
        {0, QJsonValue::Undefined, u"Rundown: 0 events"_s},
        {1'000'000, QJsonValue::Undefined, u"Rundown: 1000000 events"_s},
        {-1, u"Sermon"_s, u"Next: Sermon"_s},
        {1'000'001, u"Sermon"_s, u"Next: Sermon"_s},
        {true, QJsonValue::Undefined, std::nullopt},
        {u"12"_s, u""_s, std::nullopt},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(
            QJsonDocument(QJsonObject {{u"n"_s, test.numEvents}, {u"t"_s, test.nextTitle}}).toJson().toStdString());
        state = {};
        QJsonObject next;
        // An undefined title leaves the next event an empty object, so the row tests a missing
        // key.
        if (!test.nextTitle.isUndefined())
            next.insert(u"title"_s, test.nextTitle);
        // The empty timer object is needed: without a timer in the state there would be no current
        // reading to carry the details.
        const auto result = readings(message(u"poll"_s,
            QJsonObject {{u"timer"_s, QJsonObject {}}, {u"rundown"_s, QJsonObject {{u"numEvents"_s, test.numEvents}}},
                {u"eventNext"_s, next}}));
        ASSERT_EQ(result.size(), 1);
        EXPECT_EQ(result[0].details, test.details);
    }
}

// A whole-state message replaces just the top-level keys it contains, so the rundown of the first
// message outlives the second. A part message names its one key after "ontime-" and replaces that.
TEST_F(OntimeMessage, WholeStateMergesKeysAndPartsReplaceOneKey)
{
    readings(message(u"poll"_s,
        QJsonObject {{u"rundown"_s, QJsonObject {{u"numEvents"_s, 3}}},
            {u"timer"_s, QJsonObject {{u"current"_s, 1000}, {u"elapsed"_s, 5000}}}}));
    // The kind under "tag" counts like "type"; a merged key replaces the whole nested object.
    auto result = readings(message(u"runtime-data"_s,
        QJsonObject {{u"timer"_s, QJsonObject {{u"current"_s, 60000}}},
            {u"eventNow"_s, QJsonObject {{u"title"_s, u"Welcome"_s}, {u"timerType"_s, u"count-up"_s}}}},
        u"tag"_s));
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].title, u"Welcome"_s);
    EXPECT_EQ(result[0].seconds, std::nullopt) << "the earlier elapsed value was replaced with the timer";
    EXPECT_EQ(result[0].details, u"Rundown: 3 events"_s);

    // The part is stored under eventNext, beside the rundown from the first message, so the line
    // now has both halves.
    result = readings(message(u"ontime-eventNext"_s, QJsonObject {{u"title"_s, u"Offering"_s}}));
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].details, u"Rundown: 3 events \u00B7 Next: Offering"_s);

    // A next event without a payload clears the line; the message still reports.
    for (const QJsonValue &payload : {QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Undefined), QJsonValue(7)}) {
        // Sets the title again in each round, so that the next message has something to clear.
        readings(message(u"ontime-eventNext"_s, QJsonObject {{u"title"_s, u"Offering"_s}}));
        result = readings(message(u"ontime-eventNext"_s, payload));
        ASSERT_EQ(result.size(), 1);
        EXPECT_EQ(result[0].details, u"Rundown: 3 events"_s);
        // The key stays with an empty object in place of the null, missing or numeric payload.
        EXPECT_EQ(state.runtime.value(u"eventNext"_s), QJsonValue(QJsonObject {}));
    }
}

// The order of the readings is fixed: the current timer, then the auxiliary ones by number,
// whatever message brought them. Their time always comes from current; the direction decides the
// metric, not the field.
TEST_F(OntimeMessage, AuxiliaryTimersFollowTheCurrentOneInOrder)
{
    auto result = readings(message(u"ontime-auxtimer2"_s,
        QJsonObject {{u"current"_s, 30000}, {u"direction"_s, u"count-up"_s}, {u"playback"_s, u"play"_s}}));
    ASSERT_EQ(result.size(), 1) << "a state without a timer yields only the auxiliary reading";
    EXPECT_EQ(result[0].timerID, u"aux2"_s);
    EXPECT_EQ(result[0].title, u"Auxiliary timer 2"_s);
    EXPECT_EQ(result[0].seconds, 30.0);
    EXPECT_EQ(result[0].metric, SharedTimerMetric::elapsed);
    EXPECT_EQ(result[0].state, SharedTimerState::running);
    EXPECT_EQ(result[0].capabilities,
        (std::set {
            SharedTimerAction::start, SharedTimerAction::pause, SharedTimerAction::stop, SharedTimerAction::adjust}));

    // Auxiliary timer 2 was stored as an object above; the 5 replaces it, so its reading
    // disappears. There is no fourth auxiliary timer in the readings, and an empty object for the
    // third still gives one, without a time.
    result = readings(message(u"poll"_s,
        QJsonObject {{u"auxtimer1"_s, QJsonObject {{u"current"_s, -2000}, {u"playback"_s, u"play"_s}}},
            {u"timer"_s, QJsonObject {}}, {u"auxtimer3"_s, QJsonObject {}}, {u"auxtimer4"_s, QJsonObject {}},
            {u"auxtimer2"_s, 5}}));
    QStringList ids;
    for (const SharedTimerReading &reading : result)
        ids.append(reading.timerID);
    EXPECT_EQ(ids, (QStringList {u"current"_s, u"aux1"_s, u"aux3"_s}));
    // With no direction given the timer is a countdown, so -2000 is read as overtime.
    EXPECT_EQ(result[1].metric, SharedTimerMetric::remaining);
    EXPECT_EQ(result[1].state, SharedTimerState::overtime);
    EXPECT_EQ(result[2].seconds, std::nullopt);

    // A running auxiliary timer says "start".
    result = readings(message(u"ontime-auxtimer3"_s,
        QJsonObject {{u"current"_s, 4000}, {u"direction"_s, u"count-down"_s}, {u"playback"_s, u"start"_s}}));
    // The part replaces the third timer alone; the current and the first one are reported again
    // from the state.
    ASSERT_EQ(result.size(), 3);
    EXPECT_EQ(result[2].timerID, u"aux3"_s);
    EXPECT_EQ(result[2].state, SharedTimerState::running);
}

// The limit is 31536000 s, which is 365 days, and it is inclusive. The current timer is one second
// above it and is dropped, while the auxiliary timer exactly on it stays.
TEST_F(OntimeMessage, InvalidReadingIsDroppedAndOthersKept)
{
    const auto result = readings(message(u"poll"_s,
        QJsonObject {{u"timer"_s, QJsonObject {{u"current"_s, 31'536'001'000.0}}},
            {u"auxtimer1"_s, QJsonObject {{u"current"_s, 31'536'000'000.0}}}}));
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].timerID, u"aux1"_s);
}

// A part that no reading uses is stored all the same, and the answer is an empty list and not the
// missing value of an ignored message.
TEST_F(OntimeMessage, UnusedPartIsStoredAndEmptyStateStillReports)
{
    auto result = apply(message(u"ontime-onAir"_s, QJsonObject {{u"value"_s, true}}));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->isEmpty());
    EXPECT_EQ(state.runtime.value(u"onAir"_s), QJsonValue(QJsonObject {{u"value"_s, true}}));

    readings(message(u"ontime-timer"_s, QJsonObject {{u"current"_s, 1000}}));
    // The message part adds nothing to the readings, yet the answer holds the timer stored just
    // before, because it is built from the whole state.
    result = apply(message(u"ontime-message"_s, QJsonObject {}));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 1);
    EXPECT_EQ(result->at(0).seconds, 1.0);
}

TEST_F(OntimeMessage, OtherKindsAndMissingPayloadsChangeNothing)
{
    readings(message(u"poll"_s, QJsonObject {{u"timer"_s, QJsonObject {{u"current"_s, 1000}}}}));
    // A filled state to compare with: an ignored message that wrote even one key would show up as
    // a difference.
    const OntimeTimerState before = state;
    // A whole state or a timer needs an object as its payload and is ignored otherwise, unlike the
    // next event, which a null clears. The kind is looked for under "type" and "tag", so a message
    // that has it under "kind" does not count.
    const QByteArray ignored[] = {
        message(u"ontime-log"_s, QJsonObject {}, u"kind"_s),
        message(u"client-name"_s, QJsonObject {{u"timer"_s, QJsonObject {}}}),
        message(u"poll"_s, QJsonValue::Null),
        message(u"poll"_s, QJsonArray {}),
        message(u"ontime-timer"_s, u"text"_s),
        message(u""_s, QJsonObject {{u"timer"_s, QJsonObject {}}}),
        R"({"type":5,"tag":7,"payload":{"timer":{}}})",
        R"({"payload":{"timer":{}}})",
    };
    for (const QByteArray &bytes : ignored) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(apply(bytes), std::nullopt);
        EXPECT_EQ(state, before);
    }
    // A "type" that is not text yields to "tag".
    EXPECT_TRUE(apply(R"({"type":5,"tag":"poll","payload":{"timer":{}}})").has_value());
}

TEST_F(OntimeMessage, MalformedMessagesThrowAndKeepState)
{
    readings(message(u"poll"_s, QJsonObject {{u"timer"_s, QJsonObject {{u"current"_s, 1000}}}}));
    const OntimeTimerState before = state;

    QByteArray atLimit = message(u"poll"_s, QJsonObject {{u"timer"_s, QJsonObject {}}});
    // Spaces after the document are valid JSON, so the padding brings the message to exactly the
    // limit without changing its meaning.
    atLimit.append(QByteArray(ontimeMessageLimit - atLimit.size(), ' '));
    EXPECT_TRUE(apply(atLimit).has_value());
    // The padded message was accepted and replaced the timer with an empty one, so the earlier
    // state is put back for the comparisons below.
    state = before;

    // One byte more and the message is refused as a bad response, although its JSON is still
    // valid.
    const QByteArray overLimit = atLimit + ' ';
    EXPECT_EQ(sharedTimerErrorOf([&] { apply(overLimit); }), SharedTimerError::response)
        << "a message over the limit was read";
    EXPECT_EQ(state, before);

    // Well-formed JSON with an array at the top is a response error; bytes that cannot be decoded,
    // in the loop below, throw the decoder's own error.
    EXPECT_EQ(sharedTimerErrorOf([&] { apply(R"([{"type":"poll","payload":{}}])"); }), SharedTimerError::response)
        << "an array was read";
    for (const QByteArray &bytes :
        {QByteArray("not json"), QByteArray(R"({"type":"poll")"), QByteArray(R"("poll")"), QByteArray("")}) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_THROW(apply(bytes), json::DecodingError);
        EXPECT_EQ(state, before);
    }
}

// Needs no fixture, because the result follows from the three arguments alone. Overtime begins
// strictly below zero: 0 is still running and -0.001 is not. A paused timer stays paused below
// zero, and the words are matched with their case.
TEST(OntimePlaybackState, MapsPlaybackWords)
{
    struct Case {
        std::optional<QString> playback;
        std::optional<double> seconds;
        SharedTimerState state;
        // Rows that leave the phase out are tested without one. The phase "pending" matters in
        // roll mode only: with play or pause the state is the same as without it.
        std::optional<QString> phase = std::nullopt;
    };
    const Case cases[] = {
        {std::nullopt, -1, SharedTimerState::unknown},
        {u"play"_s, std::nullopt, SharedTimerState::running},
        {u"play"_s, 0, SharedTimerState::running},
        {u"play"_s, -0.001, SharedTimerState::overtime},
        {u"pause"_s, -1, SharedTimerState::paused},
        {u"stop"_s, 1, SharedTimerState::stopped},
        {u"armed"_s, 1, SharedTimerState::stopped},
        {u"roll"_s, 1, SharedTimerState::running},
        {u"roll"_s, -1, SharedTimerState::overtime},
        {u"start"_s, 1, SharedTimerState::running},
        {u"start"_s, -1, SharedTimerState::overtime},
        {u"Roll"_s, 1, SharedTimerState::unknown},
        {u""_s, 1, SharedTimerState::unknown},
        // Roll mode before the event's start holds a frozen value; during the event it counts.
        {u"roll"_s, 3600, SharedTimerState::unknown, u"pending"_s},
        {u"roll"_s, 3600, SharedTimerState::running, u"default"_s},
        {u"roll"_s, 30, SharedTimerState::running, u"warning"_s},
        {u"roll"_s, 5, SharedTimerState::running, u"danger"_s},
        {u"roll"_s, -5, SharedTimerState::overtime, u"overtime"_s},
        {u"play"_s, 3600, SharedTimerState::running, u"pending"_s},
        {u"pause"_s, 3600, SharedTimerState::paused, u"pending"_s},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.playback.value_or(u"(none)"_s).toStdString() + " / "
            + test.phase.value_or(u"(no phase)"_s).toStdString());
        EXPECT_EQ(ontimePlaybackState(test.playback, test.seconds, test.phase), test.state);
    }
}
