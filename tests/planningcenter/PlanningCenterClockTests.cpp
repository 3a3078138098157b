/*
 * Tests the path from a Planning Center response to moments on the service clock. The server's
 * Date and the length of the exchange give a sample of its time; plan times give a sorted list of
 * services; that list and a time give the current service; and a service with the plan's items
 * document gives the planned end and start of an item. Fixtures are built as JSON and decoded
 * before the clock sees them. Times are written as seconds after nine, so an expected value can be
 * worked out from the item lengths by hand.
 */
#include "tests/support/QtPrinters.h"

#include "planningcenter/PlanningCenterClock.h"
#include "planningcenter/PlanningCenterSample.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "tests/support/PlanningCenterErrorOf.h"
#include "tests/support/PlanningCenterJSON.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

namespace pcjson = testing::pcjson;
using PlanningCenterClock::Service;
using testing::planningCenterErrorOf;

// 2024-03-10 09:00:00 UTC, the start of the services below.
const Date nine = Date::fromUnixSeconds(1'710'061'200);
// The same instant as nine, in the text form that plan times carry. The two have to change
// together, since the offsets expected for a service starting at nineText are counted from nine.
const QString nineText = u"2024-03-10T09:00:00Z"_s;

// Turns an offset into a Date: at(5400) is 10:30:00 and at(-660) is 08:49:00. The tables use
// negative and fractional offsets as well.
Date at(double secondsAfterNine)
{
    return nine + Duration(secondsAfterNine);
}

// Decodes the elements one by one with no document around them, which is why services() is handed
// hasMore as an argument of its own.
QList<PlanningCenterResource> resources(const QJsonArray &array)
{
    QList<PlanningCenterResource> list;
    for (const QJsonValue &value : array)
        list.append(PlanningCenterResource::fromJSON(value));
    return list;
}

// The exchange counts as if held between 0 and 4 seconds: 1 second adds 0.5, 4 add 2, 6 still add
// 2, and -3 adds nothing. The arrival time is sampledAt throughout, and becomes sourceNow as well
// when the response has no Date.
TEST(PlanningCenterSampleTest, PlanningCenterTimeIsTheServerDatePlusHalfTheExchangeUpToTwoSeconds)
{
    // Twenty minutes before nine and so far from the arrival at at(10): a sample that took the
    // local time in place of the server's could not match.
    const Date server = Date::fromUnixSeconds(1'710'060'000);
    const struct {
        const char *name;
        double exchange; // arrival minus send time
        std::optional<Date> serverDate;
        std::optional<Date> sourceNow; // none: the arrival time
    } cases[] = {
        {"one second", 1, server, server + Duration(0.5)},
        {"four seconds", 4, server, server + Duration(2)},
        {"six seconds", 6, server, server + Duration(2)},
        {"no time at all", 0, server, server},
        {"arrived before it was sent", -3, server, server},
        {"no Date header", 1, std::nullopt, std::nullopt},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const PlanningCenterHTTPResult result {
            .data = {}, .status = 200, .serverDate = test.serverDate, .receivedAt = at(10)};
        // The send time is counted back from the fixed arrival: an exchange of 4 sends at at(6),
        // and one of -3 at at(13), after the arrival.
        const PlanningCenterSample sample
            = PlanningCenterSample::make(PlanningCenterDocument {}, result, at(10 - test.exchange));
        EXPECT_EQ(sample.sourceNow, test.sourceNow.value_or(at(10)));
        EXPECT_EQ(sample.sampledAt, at(10));
    }
}

// A service's id, start and end as seconds after nine.
struct Expected {
    QString id;
    double start;
    std::optional<double> end;
};

// An unreadable start, an invalid id or a repeated id fails the whole list, since these two values
// decide the order and tell services apart. An unusable end only leaves its service without one, a
// state that a plan time with no end has anyway.
TEST(PlanningCenterClockTest, ServicesAreTheServicePlanTimesSortedByStartThenID)
{
    // 10:30 is 5400 seconds after nine, and the start of the second is 7200.5, which also shows
    // that fractions are kept. The second is given no end and has to come back without one.
    const QJsonObject first = pcjson::planTime(u"301"_s, u"service"_s, nineText, u"2024-03-10T10:30:00Z"_s);
    const QJsonObject second = pcjson::planTime(u"302"_s, u"service"_s, u"2024-03-10T11:00:00.500Z"_s);
    // The start cannot be read on purpose. The time type has to be looked at before the date, or a
    // rehearsal like this would fail a plan whose services are well formed.
    const QJsonObject rehearsal = pcjson::planTime(u"303"_s, u"rehearsal"_s, u"not a date"_s);

    // Byte order puts "10" and "11" before "9", where numeric order would put 9 first. An end at
    // the start is kept as a service of no length; one second earlier it is dropped. With more
    // pages the call fails even though a good service is at hand, because the list may be
    // incomplete.
    const struct {
        const char *name;
        QJsonArray data;
        bool hasMore = false;
        std::optional<std::vector<Expected>> services; // none: fails
    } cases[] = {
        {"sorted by start", {second, first}, false,
            std::vector<Expected> {{u"301"_s, 0, 5400}, {u"302"_s, 7200.5, std::nullopt}}},
        {"other time types are ignored, even malformed", {rehearsal, first}, false,
            std::vector<Expected> {{u"301"_s, 0, 5400}}},
        {"another resource type is ignored",
            {pcjson::resource(u"Plan"_s, u"9"_s, {{u"time_type"_s, u"service"_s}}), first}, false,
            std::vector<Expected> {{u"301"_s, 0, 5400}}},
        {"equal starts by id in byte order",
            {pcjson::planTime(u"9"_s, u"service"_s, nineText), pcjson::planTime(u"10"_s, u"service"_s, nineText),
                pcjson::planTime(u"11"_s, u"service"_s, nineText)},
            false, std::vector<Expected> {{u"10"_s, 0, {}}, {u"11"_s, 0, {}}, {u"9"_s, 0, {}}}},
        {"an end before the start is no end",
            {pcjson::planTime(u"1"_s, u"service"_s, nineText, u"2024-03-10T08:59:59Z"_s)}, false,
            std::vector<Expected> {{u"1"_s, 0, std::nullopt}}},
        {"an end equal to the start stays", {pcjson::planTime(u"1"_s, u"service"_s, nineText, nineText)}, false,
            std::vector<Expected> {{u"1"_s, 0, 0}}},
        {"an unreadable end is no end", {pcjson::planTime(u"1"_s, u"service"_s, nineText, u"10:30"_s)}, false,
            std::vector<Expected> {{u"1"_s, 0, std::nullopt}}},
        {"more pages", {first}, true, std::nullopt},
        {"no service plan time", {rehearsal}, false, std::nullopt},
        {"nothing", {}, false, std::nullopt},
        {"a repeated id", {first, pcjson::planTime(u"301"_s, u"service"_s, nineText)}, false, std::nullopt},
        {"an unreadable start", {first, pcjson::planTime(u"304"_s, u"service"_s, u"2024-03-10T09:00:00"_s)}, false,
            std::nullopt},
        {"an invalid id", {pcjson::planTime(u"3.4"_s, u"service"_s, nineText)}, false, std::nullopt},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        QList<Service> services;
        // The resources are decoded inside the lambda, so an error from that step is caught as the
        // error of this case too.
        const auto error = planningCenterErrorOf(
            [&] { services = PlanningCenterClock::services(resources(test.data), test.hasMore); });
        if (!test.services) {
            EXPECT_EQ(error, PlanningCenterError::response);
            continue;
        }
        ASSERT_FALSE(error);
        // Has to end the test on a mismatch: the loop below runs to services.size(), and at()
        // throws past the end of a shorter expected list.
        ASSERT_EQ(services.size(), qsizetype(test.services->size()));
        for (qsizetype index = 0; index < services.size(); ++index) {
            const Expected &expected = test.services->at(index);
            EXPECT_EQ(services[index].id, expected.id);
            EXPECT_EQ(services[index].start, at(expected.start));
            EXPECT_EQ(services[index].end, expected.end ? std::optional(at(*expected.end)) : std::nullopt);
        }
    }
}

// A start is inclusive and an end exclusive. At 3600 "10" is over and "9" runs on to 5400, from
// where nothing is current until "12" starts at 7200. Having no end, "12" stays current however
// late it gets. When two share a start, the greater id in byte order wins, which is also the later
// one in the list.
TEST(PlanningCenterClockTest, CurrentServiceIsTheLatestStartedThatHasNotEnded)
{
    // Sorted as services() sorts: "10" and "9" start together.
    const QList<Service> services {
        {u"10"_s, at(0), at(3600)},
        {u"9"_s, at(0), at(5400)},
        {u"12"_s, at(7200), std::nullopt},
    };
    const struct {
        const char *name;
        double now;
        std::optional<QString> id;
    } cases[] = {
        {"before any", -1, std::nullopt},
        {"at a start both share: the greater id", 0, u"9"_s},
        {"at the end of one", 3600, u"9"_s},
        {"at the end of the other", 5400, std::nullopt},
        {"at the start of one without an end", 7200, u"12"_s},
        {"long after", 100'000, u"12"_s},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const std::optional<Service> current = PlanningCenterClock::currentService(services, at(test.now));
        // Compared as optionals, so that "no current service" is a value to expect and nothing
        // empty is dereferenced.
        EXPECT_EQ(current ? std::optional(current->id) : std::nullopt, test.id);
    }
}

// A plan's items document for the service "301": items with one item time each in "301" and one in
// "302" (which must not count), unless a case adds other shapes.
struct Schedule {
    QJsonArray data;
    QJsonArray included;
    bool hasMore = false;

    // Adds an item with its two item times. The one in "302" carries the opposite exclude flag, so
    // a mix-up of services shows: an item counted in "301" would seem excluded, and one excluded
    // there would seem to count. A flag that is no Boolean gives false for "302", by the default
    // of toBool.
    void add(const QString &id, const QJsonValue &sequence, const QString &position, const QJsonValue &length,
        const QJsonValue &exclude = false)
    {
        data.append(pcjson::item(id, sequence, position, length));
        included.append(pcjson::itemTime(u"t"_s + id, id, u"301"_s, exclude));
        included.append(pcjson::itemTime(u"u"_s + id, id, u"302"_s, !exclude.toBool(true)));
    }

    // Goes through JSON text, so the cases also have to pass the document decoder. hasMore is
    // handed on as the presence of a next link.
    PlanningCenterDocument document() const
    {
        return PlanningCenterDocument::fromJSON(
            pcjson::document(data, included, hasMore ? std::optional(QString()) : std::nullopt));
    }
};

// Sequences run from 1 to 8 across all positions. The pre items last 60 + 300 + 300 = 660 seconds,
// the counted during items 900 + 600 = 1500 and the post item 120. The expected times in several
// tests are sums of these lengths and change with them.
Schedule baseSchedule()
{
    Schedule schedule;
    schedule.add(u"11"_s, 1, u"pre"_s, 60);
    schedule.add(u"12"_s, 2, u"pre"_s, 300);
    schedule.add(u"13"_s, 3, u"pre"_s, 300);
    // Appended directly because add() would give the header item times; it has to be passed over
    // without any.
    schedule.data.append(pcjson::item(u"14"_s, 4, u"during"_s, 0, u"header"_s));
    schedule.add(u"21"_s, 5, u"during"_s, 900);
    schedule.add(u"22"_s, 6, u"during"_s, 600);
    schedule.add(u"31"_s, 7, u"post"_s, 120);
    // Excluded in "301" but counted in "302". If it did count in "301", it would end at 1500 + 300
    // = 1800.
    schedule.add(u"41"_s, 8, u"during"_s, 300, true);
    return schedule;
}

// Calls at(), which reads nine, so it has to stay below nine: globals like these are set up in the
// order in which the file defines them.
const Service service {u"301"_s, at(0), at(5400)};

// Pre items are counted back from the service start, during items forward from it, and post items
// forward from the service end. So "11" ends at 0 - 300 - 300 = -600, "22" at 900 + 600 = 1500 and
// "31" at 5400 + 120 = 5520. Only a post item needs the service to have an end: "22" gets its time
// without one, even though the schedule also holds "31".
TEST(PlanningCenterClockTest, PlannedEndsSumTheItemsOfTheirPosition)
{
    const Service withoutEnd {u"301"_s, at(0), std::nullopt};
    // The service passed in selects the item times that apply. In "302" item "22" is excluded, so
    // asking for it there fails, just as asking for a header or an unknown id does.
    const struct {
        const char *name;
        QString item;
        Service service;
        std::optional<double> end; // seconds after nine; none: fails
    } cases[] = {
        {"pre: the later pre items stand before the start", u"11"_s, service, -600},
        {"pre: the last ends at the start", u"13"_s, service, 0},
        {"during: the first", u"21"_s, service, 900},
        {"during: the items up to and including it", u"22"_s, service, 1500},
        {"post: after the end", u"31"_s, service, 5400 + 120},
        {"post without an end", u"31"_s, withoutEnd, std::nullopt},
        {"during without an end", u"22"_s, withoutEnd, 1500},
        {"excluded", u"41"_s, service, std::nullopt},
        {"a header", u"14"_s, service, std::nullopt},
        {"unknown", u"99"_s, service, std::nullopt},
        {"excluded in the other service only", u"22"_s, Service {u"302"_s, at(0), at(5400)}, std::nullopt},
    };
    const PlanningCenterDocument items = baseSchedule().document();
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        std::optional<Date> end;
        const auto error
            = planningCenterErrorOf([&] { end = PlanningCenterClock::plannedItemEnd(test.item, test.service, items); });
        if (test.end) {
            EXPECT_FALSE(error);
            EXPECT_EQ(end, at(*test.end));
        } else {
            EXPECT_EQ(error, PlanningCenterError::response);
        }
    }
}

// Each change leaves "21" itself intact and the test then asks for "21", so a failure shows that
// the whole schedule is checked, even post items that add nothing to a during time. Ids and
// sequences have to be unique across positions: a post item with sequence 6 clashes with "22".
TEST(PlanningCenterClockTest, EveryCountedItemMustBeWellFormedOrTheScheduleFails)
{
    const struct {
        const char *name;
        std::function<void(Schedule &)> change;
        bool fails;
    } cases[] = {
        {"sequence 3.5", [](Schedule &s) { s.add(u"50"_s, 3.5, u"during"_s, 60); }, true},
        {"sequence -1", [](Schedule &s) { s.add(u"50"_s, -1, u"during"_s, 60); }, true},
        {"sequence 100001", [](Schedule &s) { s.add(u"50"_s, 100'001, u"post"_s, 60); }, true},
        {"sequence 100000", [](Schedule &s) { s.add(u"50"_s, 100'000, u"post"_s, 60); }, false},
        {"sequence as text", [](Schedule &s) { s.add(u"50"_s, u"9"_s, u"post"_s, 60); }, true},
        {"a repeated sequence", [](Schedule &s) { s.add(u"50"_s, 6, u"post"_s, 60); }, true},
        {"a repeated id", [](Schedule &s) { s.add(u"22"_s, 50, u"post"_s, 60); }, true},
        {"an invalid id", [](Schedule &s) { s.add(u"5.0"_s, 50, u"post"_s, 60); }, true},
        {"another position", [](Schedule &s) { s.add(u"50"_s, 50, u"middle"_s, 60); }, true},
        {"no item time", [](Schedule &s) { s.data.append(pcjson::item(u"50"_s, 50, u"post"_s, 60)); }, true},
        {"an item time without relationships",
            [](Schedule &s) {
                // Bypasses add(), which would supply a proper item time. The one added here names
                // neither an item nor a service, so "50" is left with none that applies.
                s.data.append(pcjson::item(u"50"_s, 50, u"post"_s, 60));
                s.included.append(pcjson::resource(u"ItemTime"_s, u"t50"_s, {{u"exclude"_s, false}}));
            },
            true},
        {"item times that disagree on exclude",
            [](Schedule &s) {
                // For the same item and service, t50 says excluded and v50 says not, which leaves
                // no single answer on whether the item counts.
                s.add(u"50"_s, 50, u"post"_s, 60, true);
                s.included.append(pcjson::itemTime(u"v50"_s, u"50"_s, u"301"_s, false));
            },
            true},
        {"an item time without exclude",
            [](Schedule &s) {
                // A proper item time, t50, is present as well; the second one without a usable
                // exclude still fails the schedule.
                s.add(u"50"_s, 50, u"post"_s, 60);
                s.included.append(pcjson::itemTime(u"v50"_s, u"50"_s, u"301"_s, QJsonValue::Null));
            },
            true},
        {"a length over a day", [](Schedule &s) { s.add(u"50"_s, 50, u"post"_s, 86'401); }, true},
        {"a negative length", [](Schedule &s) { s.add(u"50"_s, 50, u"post"_s, -1); }, true},
        {"an excluded item is not checked further", [](Schedule &s) { s.add(u"50"_s, 50, u"post"_s, -1, true); },
            false},
        {"a header is not checked",
            [](Schedule &s) { s.data.append(pcjson::item(u"5.0"_s, 3.5, u"x"_s, -1, u"header"_s)); }, false},
        {"another resource type is skipped",
            [](Schedule &s) {
                // The id and the sequence would each fail an Item, so passing shows that the type
                // is looked at first.
                s.data.append(pcjson::resource(u"Song"_s, u"5.0"_s, {{u"sequence"_s, 3.5}}));
            },
            false},
        {"more pages", [](Schedule &s) { s.hasMore = true; }, true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Built anew for each case, as change() edits it in place.
        Schedule schedule = baseSchedule();
        test.change(schedule);
        const PlanningCenterDocument items = schedule.document();
        std::optional<Date> end;
        const auto error
            = planningCenterErrorOf([&] { end = PlanningCenterClock::plannedItemEnd(u"21"_s, service, items); });
        if (test.fails) {
            EXPECT_EQ(error, PlanningCenterError::response);
        } else {
            EXPECT_FALSE(error);
            // The additions that pass leave "21" at 900, because they are in another position,
            // excluded, or not counted at all.
            EXPECT_EQ(end, at(900));
        }
    }
}

TEST(PlanningCenterClockTest, ScheduleLimits)
{
    // Seven days of planned items pass; one second more fails.
    for (const double last : {0.0, 1.0}) {
        SCOPED_TRACE(last);
        Schedule week;
        // 86400 is the longest length a single item may have. Seven of them make 604800, which an
        // eighth item of 0 seconds leaves as it is and one of 1 second exceeds.
        for (int index = 1; index <= 7; ++index)
            week.add(QString::number(index), index, u"during"_s, 86'400);
        week.add(u"8"_s, 8, u"during"_s, last);
        std::optional<Date> end;
        const auto error = planningCenterErrorOf(
            [&] { end = PlanningCenterClock::plannedItemEnd(u"8"_s, service, week.document()); });
        if (last == 0) {
            EXPECT_FALSE(error);
            EXPECT_EQ(end, at(604'800));
        } else {
            EXPECT_EQ(error, PlanningCenterError::response);
        }
    }

    // 500 resources are read; one more fails before anything else.
    PlanningCenterDocument full;
    // Filled directly, since PlanningCenterDocument::fromJSON refuses more than 500 primary
    // resources itself and would hide the limit in plannedItemEnd. With one second for each item,
    // the last ends at 500.
    for (int index = 1; index <= 500; ++index) {
        const QString id = QString::number(index);
        full.data.append(PlanningCenterResource::fromJSON(pcjson::item(id, index, u"during"_s, 1)));
        full.included.append(PlanningCenterResource::fromJSON(pcjson::itemTime(u"t"_s + id, id, u"301"_s)));
    }
    EXPECT_EQ(PlanningCenterClock::plannedItemEnd(u"500"_s, service, full), at(500));
    // A Song is otherwise skipped, so it can only fail the call by being resource number 501.
    full.data.append(PlanningCenterResource::fromJSON(pcjson::resource(u"Song"_s, u"501"_s)));
    EXPECT_EQ(planningCenterErrorOf([&] { PlanningCenterClock::plannedItemEnd(u"1"_s, service, full); }),
        PlanningCenterError::response);
}

// Worked from the base schedule: "22" starts at 1500 - 600 = 900, "11" at -600 - 60 = -660 and
// "31" at 5520 - 120 = 5400. An item without a planned end, such as the excluded "41", has no
// planned start either and fails with the same error.
TEST(PlanningCenterClockTest, PlannedStartIsTheEndLessTheItemsLength)
{
    const PlanningCenterDocument items = baseSchedule().document();
    EXPECT_EQ(PlanningCenterClock::plannedItemStart(u"22"_s, service, items), at(900));
    EXPECT_EQ(PlanningCenterClock::plannedItemStart(u"11"_s, service, items), at(-660));
    EXPECT_EQ(PlanningCenterClock::plannedItemStart(u"31"_s, service, items), at(5400));
    EXPECT_EQ(planningCenterErrorOf([&] { PlanningCenterClock::plannedItemStart(u"41"_s, service, items); }),
        PlanningCenterError::response);
}

// Acceptance needs explicit facts: current_item_time, live_start_at and live_end_at present and
// null, exclude present as the Boolean false, and the plan equal to the selection's. A key that is
// absent is refused, so incomplete data is not taken to mean that nothing is live.
TEST(PlanningCenterClockTest, UpcomingItemTimeOnlyWhileLiveHasNoCurrentItem)
{
    PlanningCenterSelection selection;
    selection.planID = u"70001"_s;
    const QJsonObject live = pcjson::resource(u"Live"_s, u"70001"_s, {},
        QJsonObject {
            {u"current_item_time"_s, pcjson::nullRelation()},
            {u"next_item_time"_s, pcjson::relation(u"ItemTime"_s, u"t21"_s)},
        });
    const QJsonObject next = pcjson::resource(u"ItemTime"_s, u"t21"_s,
        {{u"live_start_at"_s, QJsonValue::Null}, {u"live_end_at"_s, QJsonValue::Null}, {u"exclude"_s, false}},
        QJsonObject {
            {u"item"_s, pcjson::relation(u"Item"_s, u"21"_s)},
            {u"plan_time"_s, pcjson::relation(u"PlanTime"_s, u"301"_s)},
            {u"plan"_s, pcjson::relation(u"Plan"_s, u"70001"_s)},
        });
    // `resource` with the member `key` of its "attributes" or "relationships" set, or removed.
    const auto changed
        = [](QJsonObject resource, const QString &section, const QString &key, std::optional<QJsonValue> value) {
              // toObject() returns a copy, so the edited members have to be inserted again below.
              // No value removes the key, which is a different case from a value of null.
              QJsonObject members = resource.value(section).toObject();
              if (value)
                  members.insert(key, *value);
              else
                  members.remove(key);
              resource.insert(section, members);
              return resource;
          };
    const auto withAttribute
        = [&changed](const QJsonObject &resource, const QString &key, std::optional<QJsonValue> value) {
              return changed(resource, u"attributes"_s, key, std::move(value));
          };
    const auto withRelation
        = [&changed](const QJsonObject &resource, const QString &key, std::optional<QJsonValue> relation) {
              return changed(resource, u"relationships"_s, key, std::move(relation));
          };
    QJsonObject liveWithoutRelationships = live;
    liveWithoutRelationships.remove(u"relationships"_s);

    const struct {
        const char *name;
        std::optional<QJsonObject> live;
        std::optional<QJsonObject> next;
        bool accepted;
    } cases[] = {
        {"nothing live, next not started", live, next, true},
        {"no LIVE resource", std::nullopt, next, false},
        {"LIVE without relationships", liveWithoutRelationships, next, false},
        {"no current_item_time key", withRelation(live, u"current_item_time"_s, std::nullopt), next, false},
        {"a current item", withRelation(live, u"current_item_time"_s, pcjson::relation(u"ItemTime"_s, u"t11"_s)), next,
            false},
        {"no next item time", live, std::nullopt, false},
        {"a next item time without attributes", live, pcjson::resource(u"ItemTime"_s, u"t21"_s), false},
        {"no live_start_at key", live, withAttribute(next, u"live_start_at"_s, std::nullopt), false},
        {"no live_end_at key", live, withAttribute(next, u"live_end_at"_s, std::nullopt), false},
        {"started", live, withAttribute(next, u"live_start_at"_s, u"2024-03-10T09:00:00Z"_s), false},
        {"ended", live, withAttribute(next, u"live_end_at"_s, u"2024-03-10T09:00:00Z"_s), false},
        {"excluded", live, withAttribute(next, u"exclude"_s, true), false},
        {"exclude missing", live, withAttribute(next, u"exclude"_s, std::nullopt), false},
        {"exclude as text", live, withAttribute(next, u"exclude"_s, u"false"_s), false},
        {"another plan", live, withRelation(next, u"plan"_s, pcjson::relation(u"Plan"_s, u"70002"_s)), false},
        {"no plan", live, withRelation(next, u"plan"_s, std::nullopt), false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Held in named variables because the function takes and returns pointers; a temporary
        // would be gone before the result is compared.
        const std::optional<PlanningCenterResource> liveResource
            = test.live ? std::optional(PlanningCenterResource::fromJSON(*test.live)) : std::nullopt;
        const std::optional<PlanningCenterResource> nextResource
            = test.next ? std::optional(PlanningCenterResource::fromJSON(*test.next)) : std::nullopt;
        const PlanningCenterResource *upcoming = PlanningCenterClock::upcomingItemTime(
            liveResource ? &*liveResource : nullptr, nextResource ? &*nextResource : nullptr, selection);
        // Compares addresses: the result has to be the very resource that was passed in, not an
        // equal copy.
        EXPECT_EQ(upcoming, test.accepted ? &*nextResource : nullptr);
    }

    // The plan_time relation of this resource names "301", so it belongs to that service and not
    // to "302". Having no relationships means belonging to no service.
    const PlanningCenterResource nextResource = PlanningCenterResource::fromJSON(next);
    EXPECT_TRUE(PlanningCenterClock::belongsToService(service, nextResource.relationships));
    EXPECT_FALSE(PlanningCenterClock::belongsToService(Service {u"302"_s, at(0), {}}, nextResource.relationships));
    EXPECT_FALSE(PlanningCenterClock::belongsToService(service, std::nullopt));
}

} // namespace
} // namespace veltrane
