#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "readers/ProPresenterTimerReading.h"
#include "tests/readers/ProPresenterStandIn.h"
#include "tests/support/SharedTimerErrorOf.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

// Random, because a reading only has to carry it through unchanged.
const QUuid sourceID = QUuid::createUuid();
const Date sampledAt = Date::fromReferenceSeconds(800'000'000);
const QString timerUUID = u"1B6E2C4A-0F3D-4E5B-9A7C-2D8E1F0A3B4C"_s;

// Both answers identify a timer by this object. The uuid joins them; the name that ends up as the
// title is the one in the value.
QJsonObject reference(const QString &uuid, const QString &name = u"Timer"_s)
{
    return QJsonObject {{u"uuid"_s, uuid}, {u"name"_s, name}};
}

// Takes an array, so body({x}) is an answer with one entry and body({x, y}) one with two.
QByteArray body(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QJsonObject definition(const QString &uuid, bool allowsOverrun, bool countsUp)
{
    QJsonObject object {{u"id"_s, reference(uuid)}, {u"allows_overrun"_s, allowsOverrun}};
    // The elapsed object alone marks a timer as counting up; without it the timer is a countdown.
    if (countsUp)
        object.insert(u"elapsed"_s, QJsonObject {{u"start_time"_s, 12.5}});
    return object;
}

// An Undefined state or is_active leaves the key out, whereas QJsonValue::Null is written as a
// JSON null. The state table needs both forms, to show that they read alike.
QJsonObject value(const QString &uuid, const QString &time, const QJsonValue &state = QJsonValue::Undefined,
    const QJsonValue &isActive = QJsonValue::Undefined, const QString &name = u"Timer"_s)
{
    QJsonObject object {{u"id"_s, reference(uuid, name)}, {u"time"_s, time}};
    if (!state.isUndefined())
        object.insert(u"state"_s, state);
    if (!isActive.isUndefined())
        object.insert(u"is_active"_s, isActive);
    return object;
}

// Joins one definition with one value, so the result holds at most one reading.
QList<SharedTimerReading> readOne(const QJsonObject &definitionObject, const QJsonObject &valueObject)
{
    return readProPresenterTimers(body({definitionObject}), body({valueObject}), sourceID, sampledAt);
}

} // namespace

TEST(ProPresenterTimerReading, FixtureAnswersGiveOneReadingPerValueInOrder)
{
    const auto readings = readProPresenterTimers(ProPresenterStandIn::fixture(u"timers.json"_s),
        ProPresenterStandIn::fixture(u"timers-current.json"_s), sourceID, sampledAt);
    // ASSERT, because the indexing below would run past a shorter list.
    ASSERT_EQ(readings.size(), 3);
    const SharedTimerReading &service = readings[0];
    EXPECT_EQ(service.sourceID, sourceID);
    EXPECT_EQ(service.timerID, u"1B6E2C4A-0F3D-4E5B-9A7C-2D8E1F0A3B4C"_s);
    EXPECT_EQ(service.title, u"Service"_s);
    EXPECT_EQ(service.seconds, 300.0);
    EXPECT_EQ(service.metric, SharedTimerMetric::remaining);
    EXPECT_EQ(service.state, SharedTimerState::running);
    EXPECT_EQ(service.sampledAt, sampledAt);
    EXPECT_EQ(service.rate, 1.0);
    EXPECT_TRUE(service.extrapolate);
    EXPECT_TRUE(service.available);
    // A countdown that may not overrun stops at zero, so zero is its lower bound; without a
    // minimum, as in the next reading at -5, the time may go on below zero.
    EXPECT_EQ(service.minimumSeconds, 0.0);
    // Adjust is offered only while a timer moves; the stopped one below has the other three
    // actions.
    const std::set<SharedTimerAction> moving {
        SharedTimerAction::start, SharedTimerAction::stop, SharedTimerAction::reset, SharedTimerAction::adjust};
    EXPECT_EQ(service.capabilities, moving);
    EXPECT_FALSE(service.details || service.targetID || service.waitingForStart || service.broadcastFreshness
        || service.broadcastResiPreview || service.noUpcomingCue);

    EXPECT_EQ(readings[1].state, SharedTimerState::overtime);
    EXPECT_EQ(readings[1].seconds, -5.0);
    EXPECT_EQ(readings[1].minimumSeconds, std::nullopt);

    EXPECT_EQ(readings[2].metric, SharedTimerMetric::elapsed);
    EXPECT_EQ(readings[2].state, SharedTimerState::stopped);
    EXPECT_FALSE(readings[2].extrapolate);
    const std::set<SharedTimerAction> still {
        SharedTimerAction::start, SharedTimerAction::stop, SharedTimerAction::reset};
    EXPECT_EQ(readings[2].capabilities, still);
    EXPECT_EQ(readings[2].minimumSeconds, std::nullopt);
}

TEST(ProPresenterTimerReading, AnswersAsProPresenterSendsThemReadEveryStateWord)
{
    // Clock texts as "HH:MM:SS" with "-" past zero, lower-case uuids, "\r\n\r\n" after each body.
    const auto readings
        = readProPresenterTimers(ProPresenterStandIn::asSent(ProPresenterStandIn::fixture(u"timers-hhmmss.json"_s)),
            ProPresenterStandIn::asSent(ProPresenterStandIn::fixture(u"timers-current-hhmmss.json"_s)), sourceID,
            sampledAt);
    // The ids stay in lower case, as sent. Seconds are the whole clock text: 3723 is 1 h 2 min 3 s
    // and -65 is 1 min 5 s past zero. "Band" shows that a negative time alone is not overtime,
    // since a stopped timer stays stopped.
    const struct {
        QString timerID;
        QString title;
        double seconds;
        SharedTimerState state;
        SharedTimerMetric metric;
        std::optional<double> minimum;
    } expected[] = {
        {u"4f0a1b2c-3d4e-4f50-8a61-7b8c9d0e1f20"_s, u"Service"_s, 300, SharedTimerState::running,
            SharedTimerMetric::remaining, 0.0},
        {u"5a1b2c3d-4e5f-4061-9b72-8c9d0e1f2031"_s, u"Walk-in"_s, -2, SharedTimerState::overtime,
            SharedTimerMetric::remaining, std::nullopt},
        {u"6b2c3d4e-5f60-4172-8c83-9d0e1f203142"_s, u"Sermon"_s, 750, SharedTimerState::stopped,
            SharedTimerMetric::remaining, 0.0},
        {u"7c3d4e5f-6071-4283-9d94-0e1f20314253"_s, u"Offering"_s, 0, SharedTimerState::stopped,
            SharedTimerMetric::remaining, 0.0},
        {u"8d4e5f60-7182-4394-8ea5-1f2031425364"_s, u"Band"_s, -65, SharedTimerState::stopped,
            SharedTimerMetric::remaining, std::nullopt},
        {u"9e5f6071-8293-44a5-9fb6-203142536475"_s, u"Rehearsal"_s, 3723, SharedTimerState::running,
            SharedTimerMetric::elapsed, std::nullopt},
    };
    // Has to hold before the loop, which uses the number of readings to index the expected rows.
    ASSERT_EQ(readings.size(), std::ssize(expected));
    for (qsizetype i = 0; i < readings.size(); ++i) {
        SCOPED_TRACE(expected[i].title.toStdString());
        EXPECT_EQ(readings[i].timerID, expected[i].timerID);
        EXPECT_EQ(readings[i].title, expected[i].title);
        EXPECT_EQ(readings[i].seconds, expected[i].seconds);
        EXPECT_EQ(readings[i].state, expected[i].state);
        EXPECT_EQ(readings[i].metric, expected[i].metric);
        EXPECT_EQ(readings[i].minimumSeconds, expected[i].minimum);
    }
}

// A state word, compared whole and without regard to case, decides first; is_active counts only
// when the state is absent or null. So "stopped" with an active flag is stopped, and "paused" is
// unknown. Overtime needs a moving state word, a countdown and a time below zero: "-0:05" with
// "OverRun" is overtime, while the same time counting up, or with only the active flag, is
// running.
TEST(ProPresenterTimerReading, StateWordsActiveFlagAndDirectionGiveTheReadingState)
{
    struct Case {
        const char *name;
        QString time;
        QJsonValue state;
        QJsonValue isActive;
        bool countsUp;
        bool allowsOverrun;
        SharedTimerState expected;
        // Follows from direction and overrun, not from the time or state: 0 for a countdown that
        // may not overrun, even at "-0:05", and empty for the rest.
        std::optional<double> minimum;
    };
    // Passed on to value(), where it means that the key is not written at all.
    const QJsonValue none = QJsonValue::Undefined;
    const Case cases[] = {
        {"running countdown", u"1:00"_s, u"running"_s, none, false, false, SharedTimerState::running, 0.0},
        {"negative running countdown", u"-0:05"_s, u"running"_s, none, false, true, SharedTimerState::overtime,
            std::nullopt},
        {"negative overrun word, any case", u"-0:05"_s, u"OverRun"_s, none, false, true, SharedTimerState::overtime,
            std::nullopt},
        {"negative count-up stays running", u"-0:05"_s, u"running"_s, none, true, false, SharedTimerState::running,
            std::nullopt},
        {"zero is not overtime", u"0:00"_s, u"running"_s, none, false, false, SharedTimerState::running, 0.0},
        {"complete in mixed case", u"0:00"_s, u"CoMpLeTe"_s, none, false, false, SharedTimerState::stopped, 0.0},
        {"overran", u"0:00"_s, u"overran"_s, none, false, false, SharedTimerState::stopped, 0.0},
        {"stopped", u"0:30"_s, u"stopped"_s, true, false, false, SharedTimerState::stopped, 0.0},
        {"paused is not a known word", u"0:30"_s, u"paused"_s, none, false, false, SharedTimerState::unknown, 0.0},
        {"a word is compared whole", u"0:30"_s, u"running now"_s, none, false, false, SharedTimerState::unknown, 0.0},
        {"active without state, negative", u"-0:05"_s, none, true, false, false, SharedTimerState::running, 0.0},
        {"inactive without state", u"0:30"_s, none, false, false, false, SharedTimerState::stopped, 0.0},
        {"null state reads as absent", u"0:30"_s, QJsonValue::Null, true, false, false, SharedTimerState::running, 0.0},
        {"neither", u"0:30"_s, none, none, false, false, SharedTimerState::unknown, 0.0},
        {"count-up never has a minimum", u"0:30"_s, u"running"_s, none, true, false, SharedTimerState::running,
            std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto readings = readOne(
            definition(timerUUID, c.allowsOverrun, c.countsUp), value(timerUUID, c.time, c.state, c.isActive));
        ASSERT_EQ(readings.size(), 1);
        EXPECT_EQ(readings[0].state, c.expected);
        EXPECT_EQ(readings[0].minimumSeconds, c.minimum);
        EXPECT_EQ(readings[0].metric, c.countsUp ? SharedTimerMetric::elapsed : SharedTimerMetric::remaining);
        // Running and overtime are the two states in which a reading may be carried forward
        // between polls; unknown counts as still, so it offers no adjust either.
        const bool moving = c.expected == SharedTimerState::running || c.expected == SharedTimerState::overtime;
        EXPECT_EQ(readings[0].extrapolate, moving);
        EXPECT_EQ(readings[0].capabilities.count(SharedTimerAction::adjust), moving ? 1u : 0u);
    }
}

TEST(ProPresenterTimerReading, UnreadableValuesAreLeftOutAndTheRestKept)
{
    const QString other = u"2C7F3D5B-1A4E-4F6C-8B8D-3E9F2A1B4C5D"_s;
    const QString lowerCase = u"3d8a4e6c-2b5f-4a7d-9c9e-4fa03b2c5d6e"_s;
    // The malformed id has a definition too, so its value is dropped for the id itself and not for
    // want of a definition.
    const QJsonArray definitions {definition(timerUUID, false, false), definition(u"not-a-uuid"_s, false, false),
        definition(lowerCase, false, false)};
    // Only the last value survives. An empty name is no reason to drop a timer: its title is just
    // empty, and its id keeps the lower case it was sent in.
    const QJsonArray values {
        value(u"not-a-uuid"_s, u"1:00"_s, u"running"_s), // not a UUID
        value(other, u"1:00"_s, u"running"_s), // no definition
        value(timerUUID, u"soon"_s, u"running"_s), // time does not read
        value(lowerCase, u"2:00"_s, u"running"_s, QJsonValue::Undefined, QString()), // empty name
    };
    const auto readings = readProPresenterTimers(body(definitions), body(values), sourceID, sampledAt);
    ASSERT_EQ(readings.size(), 1);
    EXPECT_EQ(readings[0].timerID, lowerCase);
    EXPECT_EQ(readings[0].title, QString());
}

TEST(ProPresenterTimerReading, TitleComesFromTheValuesAnswerCutTo256Characters)
{
    QJsonObject named = value(timerUUID, u"1:00"_s, u"running"_s);
    // Replaces the whole id object with one of the same uuid and a longer name; the definition
    // keeps the name "Timer", which must not appear. The letter takes two bytes in UTF-8, so a cut
    // at 256 bytes would leave 128 of them and fail the comparison.
    named.insert(u"id"_s, reference(timerUUID, QString(300, u'é')));
    const auto readings = readOne(definition(timerUUID, false, false), named);
    ASSERT_EQ(readings.size(), 1);
    EXPECT_EQ(readings[0].title, QString(256, u'é'));
}

TEST(ProPresenterTimerReading, LimitsAndRepeatsFailThePollWithResponse)
{
    // Fresh ids for each pair, so that only the count can fail and never the rule against repeats.
    // The values carry no state, which still makes a reading, of unknown state.
    const auto many = [](int count) {
        QJsonArray definitions;
        QJsonArray values;
        for (int i = 0; i < count; ++i) {
            const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            definitions.append(definition(uuid, false, false));
            values.append(value(uuid, u"1:00"_s));
        }
        return std::pair {body(definitions), body(values)};
    };
    // 128 is the largest accepted count; the 129 below is the first to fail.
    const auto [definitions128, values128] = many(128);
    EXPECT_EQ(readProPresenterTimers(definitions128, values128, sourceID, sampledAt).size(), 128);

    const auto [definitions129, values129] = many(129);
    const QByteArray oneDefinition = body({definition(timerUUID, false, false)});
    const QByteArray oneValue = body({value(timerUUID, u"1:00"_s)});
    const QByteArray twoValues = body({value(timerUUID, u"1:00"_s), value(timerUUID, u"2:00"_s)});
    const QByteArray twoDefinitions = body({definition(timerUUID, false, false), definition(timerUUID, true, false)});
    // Each pair breaks one rule on one side and leaves the other side good, so the limit and the
    // ban on repeats are shown to hold for definitions and values separately. The repeated entries
    // differ in time or in overrun, and still neither the first nor the last is chosen: the poll
    // fails.
    const std::pair<QByteArray, QByteArray> failing[] = {
        {definitions129, oneValue},
        {oneDefinition, values129},
        {oneDefinition, twoValues},
        {twoDefinitions, oneValue},
    };
    for (const auto &[definitions, values] : failing) {
        EXPECT_EQ(sharedTimerErrorOf([&] { readProPresenterTimers(definitions, values, sourceID, sampledAt); }),
            SharedTimerError::response);
    }
}

// Shape is judged before content. A uuid of "x" is merely left out when the entry is well formed,
// but here a missing or mistyped field next to it makes the whole answer fail, even where just one
// entry is affected.
TEST(ProPresenterTimerReading, AnswersOfTheWrongShapeFailDecoding)
{
    const QByteArray goodDefinitions = body({definition(timerUUID, false, false)});
    const QByteArray goodValues = body({value(timerUUID, u"1:00"_s)});
    // Types are not converted: the number 1 is no boolean, "yes" is none either, and a time of 5
    // is not a clock text. A start_time that is not a number fails too, although only the presence
    // of elapsed sets the direction.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {R"({"timers": []})", goodValues},
        {goodDefinitions, R"({"timers": []})"},
        {goodDefinitions, "not json"},
        {R"([{"id": {"uuid": "x", "name": "y"}}])", goodValues}, // no allows_overrun
        {R"([{"id": {"uuid": "x"}, "allows_overrun": true}])", goodValues}, // no name
        {R"([{"id": {"uuid": "x", "name": "y"}, "allows_overrun": "yes"}])", goodValues}, // wrong type
        {R"([{"id": {"uuid": "x", "name": "y"}, "allows_overrun": true, "elapsed": {"start_time": "soon"}}])",
            goodValues},
        {goodDefinitions, R"([{"id": {"uuid": "x", "name": "y"}, "time": 5}])"},
        {goodDefinitions, R"([{"id": {"uuid": "x", "name": "y"}, "time": "1:00", "is_active": 1}])"},
    };
    for (const auto &[definitions, values] : cases) {
        // The bodies themselves name the failing row, since these cases have no name field.
        SCOPED_TRACE(definitions.toStdString() + " / " + values.toStdString());
        EXPECT_THROW(readProPresenterTimers(definitions, values, sourceID, sampledAt), json::DecodingError);
    }
}
