/*
 * Checks how identifiers become request paths and how venue lists are read. The path tests pass
 * endpoints to resiEndpointPath() and expect the ids unchanged or refused. The venue tests build
 * JSON with small helpers and give it to parseResiVenues(), whose flag chooses between bare venues
 * and venues wrapped in decoder objects. Limits are tried on both sides, at the last accepted size
 * and one above it.
 */
#include "tests/support/QtPrinters.h"

#include "platform/Json.h"
#include "resi/ResiStudioEndpoint.h"
#include "resi/ResiStudioVenue.h"
#include "tests/support/ResiStudioErrorOf.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace veltrane {
// Readable failures of the venue tests.
inline void PrintTo(const ResiStudioVenue &venue, std::ostream *os)
{
    *os << venue.id.toStdString() << " \"" << venue.name.toStdString() << '"';
}
} // namespace veltrane

namespace {

// The ids mix upper and lower case, so a path that changed the case of one would fail the
// comparison.
const QString customer = u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s;
const QString venue = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;
const QString event = u"7C9E6679-7425-40DE-944B-E07FC1F90AE7"_s;

TEST(ResiStudioEndpoint, PathsCarryEveryIdentifierUnchanged)
{
    // The flag of venueList() chooses venuedecoders over venues. The cue path takes a profile id
    // first; the venue id serves for it here, as only the form matters.
    const struct {
        const char *name;
        ResiStudioEndpoint endpoint;
        QString path;
    } cases[] = {
        {"venues", ResiStudioEndpoint::venueList(customer, false), u"/api/v3/customers/"_s + customer + u"/venues"_s},
        {"venue decoders", ResiStudioEndpoint::venueList(customer, true),
            u"/api/v3/customers/"_s + customer + u"/venuedecoders"_s},
        {"venue details", ResiStudioEndpoint::venueDetails(customer, venue),
            u"/api/v3/customers/"_s + customer + u"/venuedecoders/venue/"_s + venue + u"/details"_s},
        {"event", ResiStudioEndpoint::eventDetails(customer, event),
            u"/api/v3/customers/"_s + customer + u"/events/"_s + event},
        {"cues", ResiStudioEndpoint::eventCues(venue, event),
            u"/api_v2.svc/streamprofiles/"_s + venue + u"/events/"_s + event + u"/cues"_s},
        {"current user", ResiStudioEndpoint::currentUser(), u"/api_v2.svc/users/me"_s},
    };
    for (const auto &test : cases)
        EXPECT_EQ(resiEndpointPath(test.endpoint), test.path) << test.name;
}

TEST(ResiStudioEndpoint, AnIdentifierThatIsNotACanonicalUUIDFailsWithResponse)
{
    const QString braced = u'{' + customer + u'}';
    const QString unhyphenated = QString(customer).remove(u'-');
    const QString blank = u' ' + venue;
    // Building an endpoint with a bad id does not fail; the check comes when the path is made.
    // venueDetails and eventCues are tried with the bad id in either position.
    const std::vector<ResiStudioEndpoint> endpoints {
        ResiStudioEndpoint::venueList(braced, true),
        ResiStudioEndpoint::venueList(u""_s, false),
        ResiStudioEndpoint::venueDetails(customer, braced),
        ResiStudioEndpoint::venueDetails(unhyphenated, venue),
        ResiStudioEndpoint::venueDetails(customer, blank),
        ResiStudioEndpoint::eventDetails(customer, venue + u' '),
        ResiStudioEndpoint::eventCues(unhyphenated, event),
        ResiStudioEndpoint::eventCues(venue, braced),
    };
    for (const ResiStudioEndpoint &endpoint : endpoints)
        EXPECT_EQ(resiStudioErrorOf([&] { resiEndpointPath(endpoint); }), ResiStudioError::response);
}

QJsonObject venueObject(const QString &id, const QString &name)
{
    return QJsonObject {{u"uuid"_s, id}, {u"userName"_s, name}};
}

// Pads n with zeros to the twelve digits of the last group, so 10 ends in 000000000010. Different
// numbers give different ids, which a list needs because a repeated one is refused.
QString nthUUID(int n)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QChar(u'0'));
}

QByteArray venueList(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(venueObject(nthUUID(i), u"Venue %1"_s.arg(i)));
    return json::write(list);
}

TEST(ResiStudioVenueList, ReadsBothFormsAndSortsAsAFileBrowser)
{
    // Sorting ignores case and reads digits as numbers, so "venue 2" comes before "Venue 10",
    // where plain text order would not put it. The annex ids fall from 7 to 5, so breaking the tie
    // by id would reverse them. Unknown keys are ignored.
    const QJsonArray venues {
        venueObject(nthUUID(10), u"Venue 10"_s),
        venueObject(nthUUID(2), u"venue 2"_s),
        venueObject(nthUUID(1), u"Venue 1"_s),
        // Equal but for case: the answer's order stays.
        venueObject(nthUUID(7), u"annex"_s),
        QJsonObject {{u"uuid"_s, nthUUID(6)}, {u"userName"_s, u"ANNEX"_s}, {u"extra"_s, 1}},
        venueObject(nthUUID(5), u"Annex"_s),
    };
    // The same venues in the same order, wrapped as decoders, so both forms must give one expected
    // list.
    QJsonArray decoders;
    for (const QJsonValue &v : venues)
        decoders.append(QJsonObject {{u"venue"_s, v}, {u"decoder"_s, u"D-1"_s}});

    const QList<ResiStudioVenue> expected {
        {nthUUID(7), u"annex"_s},
        {nthUUID(6), u"ANNEX"_s},
        {nthUUID(5), u"Annex"_s},
        {nthUUID(1), u"Venue 1"_s},
        {nthUUID(2), u"venue 2"_s},
        {nthUUID(10), u"Venue 10"_s},
    };
    EXPECT_EQ(parseResiVenues(json::write(venues), false), expected);
    EXPECT_EQ(parseResiVenues(json::write(decoders), true), expected);
    // 500 venues is the longest list accepted.
    EXPECT_EQ(parseResiVenues(venueList(500), false).size(), 500);
    EXPECT_TRUE(parseResiVenues("[]", true).isEmpty());
}

TEST(ResiStudioVenueList, AnyBadElementFailsTheWholeList)
{
    // This emoji is one visible character made of 8 UTF-16 units, so the name has 256 characters
    // but 2048 units. A limit based on QString::size() would refuse it.
    const QString name256 = QString(u"👨‍👩‍👧"_s).repeated(256);
    const QJsonObject good = venueObject(nthUUID(1), u"Main"_s);
    // Where good stands beside a bad element, it must not be returned alone. The last case holds a
    // valid venue and fails only because the flag asks for the wrapped form; the parser does not
    // fall back to the other one.
    const struct {
        const char *name;
        QByteArray body;
        bool decoders;
    } cases[] = {
        {"501 venues", venueList(501), false},
        {"not an array", json::write(good), false},
        {"an element not an object", json::write(QJsonArray {good, u"venue"_s}), false},
        {"a repeated uuid", json::write(QJsonArray {good, venueObject(nthUUID(1), u"Other"_s)}), false},
        {"uuid in braces", json::write(QJsonArray {venueObject(u'{' + nthUUID(1) + u'}', u"x"_s)}), false},
        {"uuid a number", json::write(QJsonArray {QJsonObject {{u"uuid"_s, 1}, {u"userName"_s, u"x"_s}}}), false},
        {"no userName", json::write(QJsonArray {QJsonObject {{u"uuid"_s, nthUUID(1)}}}), false},
        {"userName a number", json::write(QJsonArray {QJsonObject {{u"uuid"_s, nthUUID(1)}, {u"userName"_s, 7}}}),
            false},
        {"userName of 257 characters", json::write(QJsonArray {venueObject(nthUUID(1), name256 + u"x"_s)}), false},
        {"empty object", json::write(QJsonArray {QJsonObject {}}), false},
        {"decoder without venue", json::write(QJsonArray {QJsonObject {{u"decoder"_s, good}}}), true},
        {"decoder with an empty venue", json::write(QJsonArray {QJsonObject {{u"venue"_s, QJsonObject {}}}}), true},
        {"decoder venue not an object", json::write(QJsonArray {QJsonObject {{u"venue"_s, nthUUID(1)}}}), true},
        {"a venue read as a decoder", json::write(QJsonArray {good}), true},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(resiStudioErrorOf([&] { parseResiVenues(test.body, test.decoders); }), ResiStudioError::response)
            << test.name;
    }
    // 256 characters of several bytes each are fine.
    EXPECT_EQ(parseResiVenues(json::write(QJsonArray {venueObject(nthUUID(1), name256)}), false).first().name, name256);
    // Not JSON at all: the reader's own error.
    EXPECT_THROW(parseResiVenues("[{", false), json::DecodingError);
}

} // namespace
