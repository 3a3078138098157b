/*
 * Feeds computePlanningCenterClock with made-up server answers and compares the two readings it
 * returns, the current service and the LIVE item. A test describes its situation as a Poll,
 * inputs() turns that into the function's arguments, and expectReading() checks one reading
 * against an Expected. Times are seconds after nine on Planning Center's clock, so a countdown is
 * its deadline minus the poll's time. There is no network and no client here: failed requests
 * appear only as absent items or as ready-made failure texts. Problems with LIVE or the items turn
 * into texts, while a bad selection or bad plan times throw.
 */
#include "tests/support/QtPrinters.h"

#include "planningcenter/PlanningCenterServiceClock.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/LocalTimeText.h"
#include "tests/support/PinnedLocale.h"
#include "tests/support/PlanningCenterErrorOf.h"
#include "tests/support/PlanningCenterScenario.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

namespace pcjson = testing::pcjson;
namespace scenario = testing::pcscenario;
using testing::planningCenterErrorOf;
using Mode = PlanningCenterCountdownMode;
using ServiceTime = PlanningCenterServiceTimeMode;
using scenario::running;

// Must take effect before the tests run, since the expected texts contain dates and times such as
// "9:00 AM" in one locale and time zone.
const bool pinned = testing::pinLocaleAndTimeZone();

// Plan times reach the clock as parsed resources, so the JSON goes through the same fromJSON as
// the documents do.
QList<PlanningCenterResource> resources(const QJsonArray &array)
{
    QList<PlanningCenterResource> list;
    for (const QJsonValue &value : array)
        list.append(PlanningCenterResource::fromJSON(value));
    return list;
}

// The defaults describe a poll at nine with the items loaded and nothing in LIVE, so a case names
// only what differs. The cases use designated initializers, which must follow the order of these
// fields; moving a field means reordering the cases.
struct Poll {
    Mode mode = Mode::endItemOnTime;
    ServiceTime serviceTime = ServiceTime::automatic;
    QString planTime = u"301"_s;
    // Planning Center's clock, seconds after nine.
    double now = 0;
    QByteArray live = scenario::live(std::nullopt, std::nullopt);
    // False leaves the items out of the inputs, as when they could not be loaded. The reason is
    // given separately in itemsFailure, because the text differs with and without one.
    bool items = true;
    std::optional<QString> itemsFailure = {};
    std::optional<QString> liveFailure = {};
    QJsonArray planTimes = scenario::planTimes();
};

// Uses a fixed plan; the plan mode is not varied here.
PlanningCenterClockInputs inputs(const Poll &poll)
{
    // Deliberately far from the scenario's dates. Countdowns must use the server date, and this
    // local date must only be passed on into sampledAt; mixing up the two would put the results
    // off by years.
    const Date sampledAt = Date::fromUnixSeconds(1'800'000'000);
    return PlanningCenterClockInputs {
        .source = scenario::source(
            scenario::selection(poll.mode, PlanningCenterPlanMode::fixed, poll.serviceTime, poll.planTime)),
        .planTimes = resources(poll.planTimes),
        .planTimesHasMore = false,
        .live = PlanningCenterSample {PlanningCenterDocument::fromJSON(poll.live), scenario::at(poll.now), sampledAt},
        .items = poll.items ? std::optional(PlanningCenterDocument::fromJSON(scenario::items())) : std::nullopt,
        .itemsFailure = poll.itemsFailure,
        .liveFailure = poll.liveFailure,
    };
}

// What one reading should hold; seconds none means no countdown (state unknown, no extrapolation).
struct Expected {
    // The cases fill these fields by position, so their order must not change.
    std::optional<double> seconds;
    SharedTimerState state;
    std::optional<QString> target;
    QString details;
    QString title;
    // True only while the count runs towards the start of an item that has not begun; otherwise
    // the reading leaves it unset.
    std::optional<bool> waitingForStart = std::nullopt;
    std::optional<bool> extrapolate = std::nullopt; // none: true exactly with seconds
};

// A failed ASSERT leaves only this function, so the rest of this reading is skipped but the
// calling test goes on with the next one.
void expectReading(const SharedTimerReading &reading, const Expected &expected)
{
    ASSERT_EQ(reading.seconds.has_value(), expected.seconds.has_value());
    if (expected.seconds) {
        // The tolerance is for times such as 297.999, which have no exact binary form.
        EXPECT_NEAR(*reading.seconds, *expected.seconds, 1e-6);
    }
    EXPECT_EQ(reading.state, expected.state);
    // A reading with a countdown normally goes on counting between polls. An item whose end is
    // recorded has a value but must stand still, and its case overrides the default with false.
    EXPECT_EQ(reading.extrapolate, expected.extrapolate.value_or(expected.seconds.has_value()));
    EXPECT_EQ(reading.waitingForStart, expected.waitingForStart);
    EXPECT_EQ(reading.targetID, expected.target);
    EXPECT_EQ(reading.details, expected.details);
    EXPECT_EQ(reading.title, expected.title);
}

const QString waitingForService = u"Waiting for the current service in LIVE."_s;
const QString noLiveItem = u"No current LIVE item is reported."_s;
const QString serviceDetails
    = u"Current service \u00B7 Jun 2, 2024, 9:00 AM \u00B7 planned end 10:00 AM. Scheduled deadline; not "
      u"confirmation of playback."_s;
// Fits only deadlines of 9:15; cases with another deadline spell out their own text.
const QString endItemDetails915 = u"End Item on Time \u00B7 Service Jun 2, 2024, 9:00 AM \u00B7 item deadline "
                                  u"9:15 AM. Estimated between source updates."_s;
const QString fullLengthDetails = u"Full Item Length \u00B7 Service Jun 2, 2024, 9:00 AM \u00B7 planned item "
                                  u"duration from its actual LIVE start. Estimated between source updates."_s;

TEST(PlanningCenterLocalTimeTextTest, ShortTimeAndAbbreviatedDateFollowTheLocale)
{
    EXPECT_EQ(localShortTime(scenario::at(0)), u"9:00 AM"_s);
    // 13:05:59 must show as 1:05, so the seconds are dropped and not rounded up.
    EXPECT_EQ(localShortTime(scenario::at(4 * 3600 + 5 * 60 + 59)), u"1:05 PM"_s);
    EXPECT_EQ(localAbbreviatedDateTime(scenario::at(0)), u"Jun 2, 2024, 9:00 AM"_s);
}

TEST(PlanningCenterServiceClockTest, CountdownsByWhatLIVEReports)
{
    // The service of plan time 301 runs from 9:00 to 10:00. Its target names endServiceOnTime
    // whatever countdown mode is selected.
    const Expected service {
        3600, SharedTimerState::running, u"301:endServiceOnTime"_s, serviceDetails, u"9:00 AM service"_s};
    // The service's end is second 3600, so at -600 the reading has 4200 s left, and at 4000 it is
    // 400 s into overtime.
    const auto serviceAt = [&](double now) {
        Expected expected = service;
        expected.seconds = 3600 - now;
        expected.state = 3600 - now < 0 ? SharedTimerState::overtime : SharedTimerState::running;
        return expected;
    };
    // While waiting, the target contains "waiting" and the item's IDs. It therefore changes when
    // the same item goes live, and the two countdowns cannot be taken for one.
    const QString nextTarget = u"301:waiting:it2-301:2:endItemOnTime"_s;
    // The item also gets this target under endServiceOnTime, because that mode applies the same
    // rule to items as endItemOnTime.
    const QString currentTarget = u"301:endItemOnTime:it2-301:2"_s;
    const QJsonObject next2 = scenario::liveItemTime(u"2"_s);

    // Item 2 is planned from 9:00 to 9:15, 900 s long. Full length adds 900 s to the actual start:
    // live at 300, it ends at 1200, leaving 840 at second 360. End item on time takes the earlier
    // of that and the planned end. Live at 300 gives 900 and leaves 540, while live at -120 gives
    // 780, or 9:13. With a recorded end at 720 the count stops at 900 - 720 = 180, although the
    // poll is at 780.
    const struct {
        const char *name;
        Poll poll;
        Expected service;
        Expected item;
    } cases[] = {
        {"nothing in LIVE before any service", {.now = -3600},
            {std::nullopt, SharedTimerState::unknown, std::nullopt, waitingForService, u"Current service"_s},
            {std::nullopt, SharedTimerState::unknown, u"waiting:endItemOnTime"_s, noLiveItem, u"LIVE item"_s}},
        {"nothing in LIVE, LIVE failed", {.now = -3600, .liveFailure = u"LIVE timing is unavailable. X"_s},
            {std::nullopt, SharedTimerState::unknown, std::nullopt, waitingForService, u"Current service"_s},
            {std::nullopt, SharedTimerState::unknown, u"waiting:endItemOnTime"_s, u"LIVE timing is unavailable. X"_s,
                u"LIVE item"_s}},
        {"nothing in LIVE during a service", {.now = 600}, serviceAt(600),
            {std::nullopt, SharedTimerState::unknown, u"301:endItemOnTime"_s, noLiveItem, u"LIVE item"_s}},
        {"U5 next item before the start", {.now = -600, .live = scenario::live(std::nullopt, next2)}, serviceAt(-600),
            {600, SharedTimerState::running, nextTarget,
                u"Waiting for LIVE \u00B7 counts to the selected service's next item at 9:00 AM. No item has started."_s,
                u"Item 2"_s, true}},
        {"U5 next item late", {.now = 60, .live = scenario::live(std::nullopt, next2)}, serviceAt(60),
            {-60, SharedTimerState::overtime, nextTarget,
                u"Waiting for LIVE \u00B7 counts to the selected service's next item at 9:00 AM. No item has started."_s,
                u"Item 2"_s, true}},
        {"U2 next item not included, titled from the items",
            {.now = -600, .live = scenario::live(std::nullopt, next2, false)}, serviceAt(-600),
            {600, SharedTimerState::running, nextTarget,
                u"Waiting for LIVE \u00B7 counts to the selected service's next item at 9:00 AM. No item has started."_s,
                u"Item 2"_s, true}},
        {"U3 next item adjusted",
            {.now = -600,
                .live
                = scenario::live(std::nullopt, scenario::liveItemTime(u"2"_s, u"301"_s, {{u"length_offset"_s, 30}}))},
            serviceAt(-600),
            {std::nullopt, SharedTimerState::unknown, nextTarget,
                u"The next LIVE item has an unverified time adjustment. Its start countdown is unavailable."_s,
                u"Item 2"_s}},
        {"U4 no items", {.now = -600, .live = scenario::live(std::nullopt, next2), .items = false}, serviceAt(-600),
            {std::nullopt, SharedTimerState::unknown, nextTarget,
                u"The next LIVE item's complete planned start/exclusions are unavailable."_s, u"Item 2"_s}},
        {"U4 no items, with the reason",
            {.now = -600, .live = scenario::live(std::nullopt, next2), .items = false, .itemsFailure = u"Why."_s},
            serviceAt(-600), {std::nullopt, SharedTimerState::unknown, nextTarget, u"Why."_s, u"Item 2"_s}},
        {"C10 end item on time, live at 9:05", {.now = 360, .live = scenario::live(running(u"2"_s, 300), std::nullopt)},
            serviceAt(360), {540, SharedTimerState::running, currentTarget, endItemDetails915, u"Item 2"_s}},
        {"C10 end item on time, live at 8:58", {.now = 0, .live = scenario::live(running(u"2"_s, -120), std::nullopt)},
            serviceAt(0),
            {780, SharedTimerState::running, currentTarget,
                u"End Item on Time \u00B7 Service Jun 2, 2024, 9:00 AM \u00B7 item deadline 9:13 AM. Estimated "
                u"between source updates."_s,
                u"Item 2"_s}},
        {"C10 end service on time is the item rule of end item on time",
            {.mode = Mode::endServiceOnTime, .now = 360, .live = scenario::live(running(u"2"_s, 300), std::nullopt)},
            serviceAt(360), {540, SharedTimerState::running, currentTarget, endItemDetails915, u"Item 2"_s}},
        {"C10 full length, live at 9:05",
            {.mode = Mode::fullLength, .now = 360, .live = scenario::live(running(u"2"_s, 300), std::nullopt)},
            serviceAt(360),
            {840, SharedTimerState::running, u"301:fullLength:it2-301:2"_s, fullLengthDetails, u"Item 2"_s}},
        {"C10 full length, live at 8:58",
            {.mode = Mode::fullLength, .now = 0, .live = scenario::live(running(u"2"_s, -120), std::nullopt)},
            {3600, SharedTimerState::running, u"301:endServiceOnTime"_s, serviceDetails, u"9:00 AM service"_s},
            {780, SharedTimerState::running, u"301:fullLength:it2-301:2"_s, fullLengthDetails, u"Item 2"_s}},
        {"C10 overtime", {.now = 1200, .live = scenario::live(running(u"2"_s, 300), std::nullopt)}, serviceAt(1200),
            {-300, SharedTimerState::overtime, currentTarget, endItemDetails915, u"Item 2"_s}},
        {"C10 LIVE end recorded", {.now = 780, .live = scenario::live(running(u"2"_s, 300, 720), std::nullopt)},
            serviceAt(780),
            {180, SharedTimerState::stopped, currentTarget, endItemDetails915, u"Item 2"_s, std::nullopt, false}},
        {"C10 past the planned end, LIVE still on the last item",
            {.now = 4000, .live = scenario::live(running(u"3"_s, 900), std::nullopt)}, serviceAt(4000),
            {-1900, SharedTimerState::overtime, u"301:endItemOnTime:it3-301:3"_s,
                u"End Item on Time \u00B7 Service Jun 2, 2024, 9:00 AM \u00B7 item deadline 9:35 AM. Estimated "
                u"between source updates."_s,
                u"Item 3"_s}},
        {"C8 a start 2 s ahead counts",
            {.serviceTime = ServiceTime::fixed, .now = 298, .live = scenario::live(running(u"2"_s, 300), std::nullopt)},
            serviceAt(298), {602, SharedTimerState::running, currentTarget, endItemDetails915, u"Item 2"_s}},
        {"C8 a start 2.001 s ahead does not",
            {.serviceTime = ServiceTime::fixed,
                .now = 297.999,
                .live = scenario::live(running(u"2"_s, 300), std::nullopt)},
            serviceAt(297.999),
            {std::nullopt, SharedTimerState::unknown, currentTarget,
                u"The reported LIVE start is in the future; waiting for a valid timing sample."_s, u"Item 2"_s}},
        {"C7 a LIVE end before its start",
            {.now = 780, .live = scenario::live(running(u"2"_s, 300, 299), std::nullopt)}, serviceAt(780),
            {std::nullopt, SharedTimerState::unknown, currentTarget,
                u"The LIVE end time is not a valid recorded timestamp."_s, u"Item 2"_s}},
        {"C7 a LIVE end 3 s ahead",
            {.serviceTime = ServiceTime::fixed,
                .now = 780,
                .live = scenario::live(running(u"2"_s, 300, 783), std::nullopt)},
            serviceAt(780),
            {std::nullopt, SharedTimerState::unknown, currentTarget,
                u"The LIVE end time is not a valid recorded timestamp."_s, u"Item 2"_s}},
        {"C2 fixed service time while LIVE runs another",
            {.serviceTime = ServiceTime::fixed,
                .planTime = u"302"_s,
                .now = 360,
                .live = scenario::live(running(u"2"_s, 300), std::nullopt)},
            {10'440, SharedTimerState::running, u"302:endServiceOnTime"_s,
                u"Current service \u00B7 Jun 2, 2024, 11:00 AM \u00B7 planned end 12:00 PM. Scheduled deadline; not "
                u"confirmation of playback."_s,
                u"11:00 AM service"_s},
            {std::nullopt, SharedTimerState::unknown, u"302:endItemOnTime:it2-301:2"_s,
                u"LIVE is on a different service time or has finished. Waiting for the selected service\u2019s current "
                u"item."_s,
                u"LIVE item"_s}},
        {"C3 excluded",
            {.serviceTime = ServiceTime::fixed,
                .now = 360,
                .live = scenario::live(scenario::liveItemTime(u"2"_s, u"301"_s,
                                           {{u"live_start_at"_s, scenario::text(300)}, {u"exclude"_s, true}}),
                    std::nullopt)},
            serviceAt(360),
            {std::nullopt, SharedTimerState::unknown, currentTarget,
                u"Planning Center excludes the current item from this service time."_s, u"LIVE item"_s}},
        {"C4 another plan",
            {.serviceTime = ServiceTime::fixed,
                .now = 360,
                .live = scenario::live(
                    scenario::liveItemTime(u"2"_s, u"301"_s, {{u"live_start_at"_s, scenario::text(300)}}, u"70002"_s),
                    std::nullopt)},
            serviceAt(360),
            {std::nullopt, SharedTimerState::unknown, currentTarget,
                u"The reported LIVE item belongs to another plan."_s, u"LIVE item"_s}},
        {"C5 item nowhere",
            {.now = 360, .live = scenario::live(running(u"2"_s, 300), std::nullopt, false), .items = false},
            serviceAt(360),
            {std::nullopt, SharedTimerState::unknown, currentTarget,
                u"The current LIVE item has no usable start time or planned item yet."_s, u"LIVE item"_s}},
        {"C9 end item on time without items",
            {.now = 360, .live = scenario::live(running(u"2"_s, 300), std::nullopt), .items = false}, serviceAt(360),
            {std::nullopt, SharedTimerState::unknown, currentTarget,
                u"End Item on Time \u00B7 the complete planned item timing/exclusions are unavailable. No finish time "
                u"is "
                u"assumed."_s,
                u"Item 2"_s}},
        {"C9 end item on time without items, with the reason",
            {.now = 360,
                .live = scenario::live(running(u"2"_s, 300), std::nullopt),
                .items = false,
                .itemsFailure = u"Planned item timing could not be loaded. Why."_s},
            serviceAt(360),
            {std::nullopt, SharedTimerState::unknown, currentTarget, u"Planned item timing could not be loaded. Why."_s,
                u"Item 2"_s}},
        {"C9 full length needs no items",
            {.mode = Mode::fullLength,
                .now = 360,
                .live = scenario::live(running(u"2"_s, 300), std::nullopt),
                .items = false},
            {3240, SharedTimerState::running, u"301:endServiceOnTime"_s, serviceDetails, u"9:00 AM service"_s},
            {840, SharedTimerState::running, u"301:fullLength:it2-301:2"_s, fullLengthDetails, u"Item 2"_s}},
    };
    // Checks what holds in each situation before comparing the details. There are two readings
    // even if neither can count, the service comes first, and the timer IDs stay the same, so a
    // reader can keep following them.
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const QList<SharedTimerReading> readings = computePlanningCenterClock(inputs(test.poll));
        ASSERT_EQ(readings.size(), 2);
        EXPECT_EQ(readings[0].timerID, u"service-end"_s);
        EXPECT_EQ(readings[1].timerID, u"live-item"_s);
        for (const SharedTimerReading &reading : readings) {
            EXPECT_EQ(reading.sourceID, scenario::source().id);
            EXPECT_EQ(reading.metric, SharedTimerMetric::remaining);
            EXPECT_EQ(reading.sampledAt, Date::fromUnixSeconds(1'800'000'000));
            EXPECT_EQ(reading.rate, 1);
            EXPECT_TRUE(reading.capabilities.empty());
            EXPECT_EQ(reading.minimumSeconds, std::nullopt);
        }
        {
            // Each trace has its own block, so a failure names the reading it belongs to and the
            // first label is gone before the second is set.
            SCOPED_TRACE("Current service");
            expectReading(readings[0], test.service);
        }
        {
            SCOPED_TRACE("LIVE item");
            expectReading(readings[1], test.item);
        }
    }
}

// A length offset of 0, null or none means the planned length holds. Anything else makes the
// remaining time unknown, including the text "0" and false, which are not converted to a number.
// The same rule covers a running item in both item rules and the wait for a next item.
TEST(PlanningCenterServiceClockTest, OnlyAnUnadjustedLengthCountsAsVerified)
{
    const struct {
        const char *name;
        std::optional<QJsonValue> offset; // none: missing
        bool verified;
    } cases[] = {
        {"0", QJsonValue(0), true},
        {"null", QJsonValue(QJsonValue::Null), true},
        {"missing", std::nullopt, true},
        {"30", QJsonValue(30), false},
        {"text", QJsonValue(u"0"_s), false},
        {"bool", QJsonValue(false), false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        QJsonObject current = running(u"2"_s, 300);
        QJsonObject next = scenario::liveItemTime(u"2"_s);
        for (QJsonObject *itemTime : {&current, &next}) {
            // Qt's JSON objects are values, so the attributes are a copy and have to be put back
            // after the change.
            QJsonObject attributes = itemTime->value(u"attributes"_s).toObject();
            if (test.offset)
                attributes.insert(u"length_offset"_s, *test.offset);
            else
                attributes.remove(u"length_offset"_s);
            itemTime->insert(u"attributes"_s, attributes);
        }
        // At second 360 a verified item counts in both modes; an adjusted one must name its own
        // mode in the text.
        for (const Mode mode : {Mode::endItemOnTime, Mode::fullLength}) {
            const QList<SharedTimerReading> live = computePlanningCenterClock(
                inputs({.mode = mode, .now = 360, .live = scenario::live(current, std::nullopt)}));
            EXPECT_EQ(live[1].seconds.has_value(), test.verified) << rawValue(mode).toStdString();
            if (!test.verified) {
                EXPECT_EQ(live[1].details,
                    (mode == Mode::fullLength ? u"Full Item Length"_s : u"End Item on Time"_s)
                        + u" \u00B7 this item has an unverified LIVE time adjustment. Remaining time is unavailable."_s);
            }
        }
        // Ten minutes before the service nothing is running, so this checks the offset of the next
        // item and not of the current one.
        const QList<SharedTimerReading> upcoming
            = computePlanningCenterClock(inputs({.now = -600, .live = scenario::live(std::nullopt, next)}));
        EXPECT_EQ(upcoming[1].seconds.has_value(), test.verified);
    }
}

TEST(PlanningCenterServiceClockTest, AutomaticModeFollowsLIVEThenTheNextItemThenTheClock)
{
    // 301 9:00-10:00 and 304 9:30-10:30 overlap; at 9:40 the clock alone would pick 304.
    QJsonArray overlapping = scenario::planTimes();
    // Plan time 304 runs from 9:30 to 10:30. It shares the half hour from 9:30 to 10:00 with 301,
    // which is what makes LIVE and the clock disagree.
    overlapping.append(pcjson::planTime(u"304"_s, u"service"_s, scenario::text(1800), scenario::text(5400)));
    // A running LIVE item decides first, then LIVE's next item, then the clock. A start up to 2 s
    // ahead still counts as running, so second -2 follows 301 while -2.001 follows nothing. An
    // item with a recorded end no longer decides, and at second -10 no service has begun that the
    // clock could choose.
    const struct {
        const char *name;
        Poll poll;
        std::optional<QString> followed;
    } cases[] = {
        {"LIVE's service over the clock's",
            {.now = 2400, .live = scenario::live(running(u"3"_s, 2100), std::nullopt), .planTimes = overlapping},
            u"301"_s},
        {"no LIVE: the clock's", {.now = 2400, .planTimes = overlapping}, u"304"_s},
        {"a LIVE start 2 s ahead makes its service LIVE",
            {.now = -2, .live = scenario::live(running(u"1"_s, 0), std::nullopt)}, u"301"_s},
        {"a LIVE start 2.001 s ahead does not",
            {.now = -2.001, .live = scenario::live(running(u"1"_s, 0), std::nullopt)}, std::nullopt},
        {"a started item does, before the service's start",
            {.now = -10, .live = scenario::live(running(u"1"_s, -100), std::nullopt)}, u"301"_s},
        {"an ended item does not", {.now = -10, .live = scenario::live(running(u"1"_s, -100, -50), std::nullopt)},
            std::nullopt},
        {"the next item's service before any starts",
            {.now = -7200, .live = scenario::live(std::nullopt, scenario::liveItemTime(u"1"_s, u"302"_s))}, u"302"_s},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const QList<SharedTimerReading> readings = computePlanningCenterClock(inputs(test.poll));
        ASSERT_EQ(readings.size(), 2);
        // The service's target starts with the ID of the plan time being followed, so it shows the
        // choice. No service followed means no target.
        EXPECT_EQ(readings[0].targetID,
            test.followed ? std::optional(*test.followed + u":endServiceOnTime"_s) : std::nullopt);
    }
}

TEST(PlanningCenterServiceClockTest, AServiceWithoutAnEndHasNoServiceCountdown)
{
    // Without an end the service cannot count down, but it is still recognized as current and
    // keeps its title and target.
    const QJsonArray planTimes {pcjson::planTime(u"301"_s, u"service"_s, scenario::text(0))};
    const QList<SharedTimerReading> during = computePlanningCenterClock(
        inputs({.now = 360, .live = scenario::live(running(u"2"_s, 300), std::nullopt), .planTimes = planTimes}));
    ASSERT_EQ(during.size(), 2);
    expectReading(during[0],
        {std::nullopt, SharedTimerState::unknown, u"301:endServiceOnTime"_s,
            u"The current service has no valid planned end time."_s, u"9:00 AM service"_s});
    // Item 2 is planned from the service's start, so its deadline at 900 is known without the end:
    // 900 - 360 = 540.
    EXPECT_EQ(during[1].seconds, 540);

    // A "post" item's planned times need the end.
    const QList<SharedTimerReading> post = computePlanningCenterClock(
        inputs({.now = 3700, .live = scenario::live(running(u"4"_s, 3650), std::nullopt), .planTimes = planTimes}));
    EXPECT_EQ(post[1].seconds, std::nullopt);
    EXPECT_EQ(post[1].details,
        u"End Item on Time \u00B7 the complete planned item timing/exclusions are unavailable. No finish time is "
        u"assumed."_s);
}

// Details of 513 characters are one too many for a reading, since notices are cut to 512. With no
// item in LIVE the failure text becomes the LIVE item's details, so that reading is left out while
// the service's stays. Callers can therefore get fewer than two readings and should go by timerID,
// not by position.
TEST(PlanningCenterServiceClockTest, AReadingBeyondTheLimitsIsDroppedAlone)
{
    const QList<SharedTimerReading> readings
        = computePlanningCenterClock(inputs({.now = 600, .liveFailure = QString(513, u'x')}));
    ASSERT_EQ(readings.size(), 1);
    EXPECT_EQ(readings[0].timerID, u"service-end"_s);
}

TEST(PlanningCenterServiceClockTest, FailsOnlyForTheSelectionAndThePlanTimes)
{
    // Builds new inputs for each change, so the changes do not add up. It returns the error that
    // was thrown, or none if the clock was computed.
    const auto failure = [](const std::function<void(PlanningCenterClockInputs &)> &change) {
        PlanningCenterClockInputs in = inputs({.now = 600});
        change(in);
        return planningCenterErrorOf([&] { computePlanningCenterClock(in); });
    };
    // The unchanged inputs must succeed, otherwise the failures below would prove nothing about
    // their changes.
    EXPECT_EQ(failure([](auto &) {}), std::nullopt);
    EXPECT_EQ(failure([](auto &in) { in.source.planningCenter.reset(); }), PlanningCenterError::response);
    EXPECT_EQ(failure([](auto &in) { in.source.planningCenter->planID = u"70.001"_s; }), PlanningCenterError::response);
    EXPECT_EQ(failure([](auto &in) { in.planTimes.clear(); }), PlanningCenterError::response);
    // An incomplete list of plan times fails like an empty one, because the service looked for
    // could be among those not loaded.
    EXPECT_EQ(failure([](auto &in) { in.planTimesHasMore = true; }), PlanningCenterError::response);
    // With a fixed service time the selected plan time has to be a service in the list. The ID 303
    // is present but of another kind, so being in the list is not enough.
    EXPECT_EQ(failure([](auto &in) {
        in.source.planningCenter->serviceTimeMode = ServiceTime::fixed;
        in.source.planningCenter->planTimeID = u"303"_s; // a rehearsal, not a service
    }),
        PlanningCenterError::response);
    // Automatic service times need no match.
    EXPECT_EQ(failure([](auto &in) { in.source.planningCenter->planTimeID = u"303"_s; }), std::nullopt);
}

} // namespace
} // namespace veltrane
