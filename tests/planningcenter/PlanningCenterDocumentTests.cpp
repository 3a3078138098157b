/*
 * Tests how a response body becomes a PlanningCenterDocument and how its resources are then read.
 * Decoding is strict about primary data, where one bad resource refuses the body, and lenient
 * about included resources and links, which fall back to an empty list and to no further page.
 * Bodies are built as JSON, with helpers for the shapes the tests share, and decode() turns the
 * result or the exception into an Outcome that a table can compare. The last two tests decode
 * single resources and check that relations and attributes keep the distinctions found in the
 * JSON.
 */
#include "tests/support/QtPrinters.h"

#include "planningcenter/PlanningCenterDocument.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/Json.h"
#include "tests/support/PlanningCenterJSON.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

namespace pcjson = testing::pcjson;

// How decoding a body ends: the number of primary resources, or which kind of error.
struct Outcome {
    enum Kind { decoded, response, decoder } kind;
    // Stays 0 for both failures, so that comparing two failed outcomes comes down to their kind.
    qsizetype count = 0;
    bool operator==(const Outcome &) const = default;
};

// Maps the ways out of fromJSON to one comparable value. A PlanningCenterError means that there
// was a document but its resources were refused; a DecodingError means that the body was no such
// document. Another exception would leave this function and fail the test.
Outcome decode(const QByteArray &body)
{
    try {
        return {Outcome::decoded, PlanningCenterDocument::fromJSON(body).data.size()};
    } catch (const PlanningCenterError &error) {
        // An ASSERT_ macro cannot be used here, as it returns without a value and this function
        // has to return an Outcome.
        EXPECT_EQ(error.code(), PlanningCenterError::response);
        return {Outcome::response};
    } catch (const json::DecodingError &) {
        return {Outcome::decoder};
    }
}

// Writes the object just as it is, so that a test can leave out or misshape top-level members such
// as data, included and links.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Ids run from "1" upward, so no two plans in one list share an id.
QJsonArray plans(int count)
{
    QJsonArray array;
    for (int index = 0; index < count; ++index)
        array.append(pcjson::resource(u"Plan"_s, QString::number(index + 1)));
    return array;
}

// A resource needs a type, an id that is text, and an attributes object. Relationships may be
// null, but otherwise have to be an object whose members are objects too. Null as primary data
// decodes to no resources, while a string, number or Boolean in its place is refused.
TEST(PlanningCenterDocumentTest, PrimaryDataIsAListOneResourceOrNull)
{
    const QJsonObject plan = pcjson::resource(u"Plan"_s, u"1"_s, {{u"title"_s, u"Sunday"_s}});
    QJsonObject withoutType = plan;
    withoutType.remove(u"type"_s);
    QJsonObject numericID = plan;
    numericID.insert(u"id"_s, 1);
    QJsonObject withoutAttributes = plan;
    withoutAttributes.remove(u"attributes"_s);
    QJsonObject nullAttributes = plan;
    nullAttributes.insert(u"attributes"_s, QJsonValue::Null);
    QJsonObject nullRelationships = plan;
    nullRelationships.insert(u"relationships"_s, QJsonValue::Null);
    QJsonObject listRelationships = plan;
    listRelationships.insert(u"relationships"_s, QJsonArray {});
    // Text in place of a relation refuses the resource. A relation that is an object with unusable
    // data is accepted and merely has no data, as the test of relations below shows.
    QJsonObject textRelation = plan;
    textRelation.insert(u"relationships"_s, QJsonObject {{u"plan_time"_s, u"1"_s}});

    const struct {
        const char *name;
        QByteArray body;
        Outcome outcome;
    } cases[] = {
        {"a list", pcjson::document(QJsonArray {plan, plan}), {Outcome::decoded, 2}},
        {"an empty list", pcjson::document(QJsonArray {}), {Outcome::decoded, 0}},
        {"one resource", pcjson::document(plan), {Outcome::decoded, 1}},
        {"null", pcjson::document(QJsonValue::Null), {Outcome::decoded, 0}},
        {"relationships null", pcjson::document(nullRelationships), {Outcome::decoded, 1}},
        {"a resource without a type", pcjson::document(withoutType), {Outcome::response}},
        {"a numeric id", pcjson::document(numericID), {Outcome::response}},
        {"no attributes", pcjson::document(withoutAttributes), {Outcome::response}},
        {"null attributes", pcjson::document(nullAttributes), {Outcome::response}},
        {"relationships as a list", pcjson::document(listRelationships), {Outcome::response}},
        {"a relation that is no object", pcjson::document(textRelation), {Outcome::response}},
        {"one bad element in the list", pcjson::document(QJsonArray {plan, withoutType}), {Outcome::response}},
        {"a string", pcjson::document(u"plan"_s), {Outcome::response}},
        {"a number", pcjson::document(1), {Outcome::response}},
        {"a Boolean", pcjson::document(true), {Outcome::response}},
        // Not Planning Center's data at all: the decoder's own error.
        {"no data member", compact({{u"included"_s, QJsonArray {}}}), {Outcome::decoder}},
        {"a list at the top", "[]"_ba, {Outcome::decoder}},
        {"not JSON", "<html>"_ba, {Outcome::decoder}},
        {"empty", ""_ba, {Outcome::decoder}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(decode(test.body), test.outcome);
    }
}

// Both limits are inclusive and apply separately. Too many included resources refuse the whole
// body, unlike a malformed one among them, which only empties the included list.
TEST(PlanningCenterDocumentTest, RefusesMoreThan500PrimaryOr1000IncludedResources)
{
    const struct {
        int data;
        int included;
        Outcome outcome;
    } cases[] = {
        {500, 1000, {Outcome::decoded, 500}},
        {501, 0, {Outcome::response}},
        {1, 1001, {Outcome::response}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(::testing::Message() << test.data << " primary, " << test.included << " included");
        EXPECT_EQ(decode(pcjson::document(plans(test.data), plans(test.included))), test.outcome);
    }
}

TEST(PlanningCenterDocumentTest, OneUnusableIncludedResourceDropsThemAll)
{
    const QJsonObject good = pcjson::resource(u"ItemTime"_s, u"5"_s);
    QJsonObject bad = good;
    bad.remove(u"attributes"_s);
    const QJsonArray data = plans(2);

    // The same resource given twice counts as 2, so duplicates are not merged.
    const PlanningCenterDocument kept = PlanningCenterDocument::fromJSON(pcjson::document(data, {good, good}));
    EXPECT_EQ(kept.included.size(), 2);
    // The good resource goes together with the bad one, so a reader gets either the complete list
    // or none of it. The primary data is not affected, which the comparison with kept confirms.
    const PlanningCenterDocument dropped = PlanningCenterDocument::fromJSON(pcjson::document(data, {good, bad}));
    EXPECT_TRUE(dropped.included.isEmpty());
    EXPECT_EQ(dropped.data, kept.data);

    // An included member that is no list also reads as empty and does not fail. The values are
    // wrapped in QJsonValue because the braces need one common element type.
    for (const QJsonValue &included : {QJsonValue(QJsonValue::Null), QJsonValue(u"x"_s), QJsonValue(QJsonObject {})}) {
        SCOPED_TRACE(::testing::PrintToString(included));
        EXPECT_TRUE(PlanningCenterDocument::fromJSON(compact({{u"data"_s, data}, {u"included"_s, included}}))
                        .included.isEmpty());
    }
}

// A null or a number under next, or links that are no object, mean that there is no further page;
// none of them fails the document.
TEST(PlanningCenterDocumentTest, MorePagesOnlyWithANextLinkThatIsAString)
{
    const struct {
        const char *name;
        std::optional<QJsonValue> links; // none: no "links" member
        bool hasMore;
    } cases[] = {
        {"a next link", QJsonObject {{u"next"_s, u"https://api.example.test/services/v2/x?offset=100"_s}}, true},
        {"an empty next link", QJsonObject {{u"next"_s, u""_s}}, true},
        {"next null", QJsonObject {{u"next"_s, QJsonValue::Null}}, false},
        {"next a number", QJsonObject {{u"next"_s, 2}}, false},
        {"no next", QJsonObject {{u"self"_s, u"https://api.example.test/services/v2"_s}}, false},
        {"links not an object", QJsonArray {u"next"_s}, false},
        {"no links", std::nullopt, false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // The data member is needed even though this test is about links: without it, decoding
        // ends in a DecodingError.
        QJsonObject object {{u"data"_s, QJsonArray {}}};
        if (test.links)
            object.insert(u"links"_s, *test.links);
        EXPECT_EQ(PlanningCenterDocument::fromJSON(compact(object)).hasMore, test.hasMore);
    }
}

// Only an object with both a type and an id as text yields an ID. For the rest data is empty, and
// isExplicitNull separates a stated null from a list, an incomplete object or no data member. Code
// that has to know that something is not set, and not just unreadable, depends on this flag.
TEST(PlanningCenterDocumentTest, RelationsTellAnExplicitNullFromNoData)
{
    using ID = PlanningCenterResource::Relation::ID;
    const struct {
        const char *name;
        QJsonObject relation;
        std::optional<ID> data;
        bool isExplicitNull;
    } cases[] = {
        {"one resource", pcjson::relation(u"PlanTime"_s, u"7"_s), ID {u"PlanTime"_s, u"7"_s}, false},
        {"data null", pcjson::nullRelation(), std::nullopt, true},
        {"to-many", {{u"data"_s, QJsonArray {QJsonObject {{u"type"_s, u"Item"_s}, {u"id"_s, u"1"_s}}}}}, std::nullopt,
            false},
        {"an empty list", {{u"data"_s, QJsonArray {}}}, std::nullopt, false},
        {"an empty relation", {}, std::nullopt, false},
        {"a type without an id", {{u"data"_s, QJsonObject {{u"type"_s, u"Item"_s}}}}, std::nullopt, false},
        {"a numeric id", {{u"data"_s, QJsonObject {{u"type"_s, u"Item"_s}, {u"id"_s, 1}}}}, std::nullopt, false},
        {"data a string", {{u"data"_s, u"7"_s}}, std::nullopt, false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const PlanningCenterResource resource = PlanningCenterResource::fromJSON(
            pcjson::resource(u"ItemTime"_s, u"1"_s, {}, QJsonObject {{u"plan_time"_s, test.relation}}));
        // Has to end the test on failure, since the next line dereferences relationships.
        ASSERT_TRUE(resource.relationships);
        const PlanningCenterResource::Relation relation = resource.relationships->value(u"plan_time"_s);
        EXPECT_EQ(relation.data, test.data);
        EXPECT_EQ(relation.isExplicitNull, test.isExplicitNull);
        EXPECT_EQ(resource.relatedID(u"plan_time"_s), test.data ? std::optional(test.data->id) : std::nullopt);
    }

    const PlanningCenterResource without = PlanningCenterResource::fromJSON(pcjson::resource(u"Item"_s, u"1"_s));
    // A resource without relationships still decodes, and relatedID then returns nothing instead
    // of throwing.
    EXPECT_FALSE(without.relationships);
    EXPECT_FALSE(without.relatedID(u"plan_time"_s));
}

// Each reader answers for its own kind only: the text "1" is no number, and neither is true. A
// date has to be text with a time zone, so localStart, which lacks the Z, gives none, and neither
// does a number. Text that is a date can still be read as a string.
TEST(PlanningCenterDocumentTest, AttributesKeepTheirKindAndTheReadersDoNotConvert)
{
    const QJsonObject attributes {
        {u"number"_s, 1},
        {u"bool"_s, true},
        {u"text"_s, u"1"_s},
        {u"padded"_s, u" Sunday "_s},
        {u"null"_s, QJsonValue::Null},
        {u"list"_s, QJsonArray {1}},
        {u"object"_s, QJsonObject {{u"a"_s, 1}}},
        {u"start"_s, u"2024-03-10T09:15:00Z"_s},
        {u"startWithFraction"_s, u"2024-03-10T09:15:00.250Z"_s},
        {u"localStart"_s, u"2024-03-10T09:15:00"_s},
        {u"numericStart"_s, 731752500},
    };
    const PlanningCenterResource resource
        = PlanningCenterResource::fromJSON(pcjson::resource(u"Item"_s, u"1"_s, attributes));
    // 09:15:00 UTC, the instant written in the start attribute; the .250 of startWithFraction adds
    // 0.25 seconds to it.
    const Date start = Date::fromUnixSeconds(1'710'062'100);

    const struct {
        const char *key;
        PCValue::Kind kind;
        std::optional<QString> text;
        std::optional<double> number;
        std::optional<Date> date;
    } cases[] = {
        {"number", PCValue::Kind::number, std::nullopt, 1, std::nullopt},
        {"bool", PCValue::Kind::boolean, std::nullopt, std::nullopt, std::nullopt},
        {"text", PCValue::Kind::string, u"1"_s, std::nullopt, std::nullopt},
        {"padded", PCValue::Kind::string, u" Sunday "_s, std::nullopt, std::nullopt},
        {"null", PCValue::Kind::null, std::nullopt, std::nullopt, std::nullopt},
        {"list", PCValue::Kind::other, std::nullopt, std::nullopt, std::nullopt},
        {"object", PCValue::Kind::other, std::nullopt, std::nullopt, std::nullopt},
        {"start", PCValue::Kind::string, u"2024-03-10T09:15:00Z"_s, std::nullopt, start},
        {"startWithFraction", PCValue::Kind::string, u"2024-03-10T09:15:00.250Z"_s, std::nullopt,
            start + Duration(0.25)},
        {"localStart", PCValue::Kind::string, u"2024-03-10T09:15:00"_s, std::nullopt, std::nullopt},
        {"numericStart", PCValue::Kind::number, std::nullopt, 731'752'500, std::nullopt},
        {"missing", PCValue::Kind::null, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.key);
        const QString key = QString::fromLatin1(test.key);
        EXPECT_EQ(resource.attributes.value(key).kind(), test.kind);
        // Text comes back unchanged, so " Sunday " keeps its spaces and trimming is left to the
        // caller.
        EXPECT_EQ(resource.stringAttribute(key), test.text);
        EXPECT_EQ(resource.numberAttribute(key), test.number);
        EXPECT_EQ(resource.dateAttribute(key), test.date);
    }
    EXPECT_EQ(resource.attributes.value(u"bool"_s).boolean(), true);
    // An absent key and a null both read as kind null, so contains() is the way to tell them
    // apart.
    EXPECT_FALSE(resource.attributes.contains(u"missing"_s));
}

} // namespace
} // namespace veltrane
