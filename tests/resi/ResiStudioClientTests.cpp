/*
 * Checks the next-cue timer from the bottom up: the parsing of positions and cue lists, then the
 * reading made from a decoder report, then the client that fetches both over a scripted transport.
 * In the client tests a stored credential feeds the account, the account serves the client, and
 * the client asks for the decoder's details, the event and its cues. The fixture shares one fake
 * clock, store and transport, so a test moves time by hand and can count requests. A test stores
 * its credential before it makes a client.
 */
#include "tests/support/QtPrinters.h"

#include "model/ClockAndBudgets.h"
#include "platform/Json.h"
#include "resi/ResiStudioAccount.h"
#include "resi/ResiStudioClient.h"
#include "resi/ResiStudioEndpoint.h"
#include "tests/support/FakeResiCredentialStore.h"
#include "tests/support/FakeResiStudioTransport.h"
#include "tests/support/ResiAccessToken.h"
#include "tests/support/ResiStudioErrorOf.h"
#include "tests/support/ResiStudioIDs.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <memory>
#include <optional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Answer = FakeResiStudioTransport::Answer;

const QString cue1 = u"00000000-0000-4000-8000-000000000001"_s;
const QString cue2 = u"00000000-0000-4000-8000-000000000002"_s;
const QString cue3 = u"00000000-0000-4000-8000-000000000003"_s;
const QString tokenPath = u"/v1/oauth/token"_s;
const QUuid sourceID = QUuid::fromString(u"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"_s);

// Builds a cue as JSON, with the position as h:mm:ss text; threeCues() holds the parsed form in
// seconds.
QJsonObject cueObject(const QString &id, const QString &position, const QString &name = u"Cue"_s)
{
    return QJsonObject {{u"uuid"_s, id}, {u"position"_s, position}, {u"name"_s, name}};
}

QJsonObject report(const QString &event, const QString &position, const QString &status, const QString &lastUpdate)
{
    return QJsonObject {
        {u"eventId"_s, event}, {u"position"_s, position}, {u"status"_s, status}, {u"lastUpdate"_s, lastUpdate}};
}

// Positions 0:10:00, 0:10:30 and 0:11:40 in seconds. A playhead at 600 s is 30 s before Sermon,
// and one at 700 s has nothing after it.
QList<ResiStudioCue> threeCues()
{
    return {{cue1, u"Welcome"_s, 600}, {cue2, u"Sermon"_s, 630}, {cue3, u"Close"_s, 700}};
}

// 2024-05-01T10:00:00Z.
const Date reference = Date::fromUnixSeconds(1'714'557'600);

TEST(ResiPosition, AcceptsOnlyStrictTimecodes)
{
    struct Case {
        QJsonValue value;
        std::optional<double> seconds;
    };
    // 0:05:30 is 5 * 60 + 30 = 330, and 168:00:00 is 168 * 3600 = 604800, the highest position
    // accepted; one second more is refused. Hours may be one digit or many, but minutes need two.
    // The JSON number 330 is refused because a position must be text.
    const Case cases[] {
        {u"0:05:30"_s, 330.0},
        {u"12:00:00.5"_s, 43'200.5},
        {u"168:00:00"_s, 604'800.0},
        {u"00:00:00"_s, 0.0},
        {330, std::nullopt},
        {u"5:30"_s, std::nullopt},
        {u"0:5:30"_s, std::nullopt},
        {u"0:60:00"_s, std::nullopt},
        {u"00:00:60"_s, std::nullopt},
        {u"168:00:01"_s, std::nullopt},
        {u":00:00"_s, std::nullopt},
        {u"0:00:"_s, std::nullopt},
        {u"0:00:00:00"_s, std::nullopt},
        {u"-1:00:00"_s, std::nullopt},
        {u"0:00:1.2.3"_s, std::nullopt},
        {u"\u0661:00:00"_s, std::nullopt}, // an Arabic-Indic digit
        {u"0:0\uFF11:00"_s, std::nullopt}, // a full-width digit
        {u"0000000000000000000:00:00"_s, std::nullopt}, // 25 bytes
        {u"000000000000000000:00:00"_s, 0.0}, // 24 bytes
        {QJsonValue(), std::nullopt},
    };
    for (const Case &test : cases)
        EXPECT_EQ(parseResiPosition(test.value), test.seconds) << test.value.toString().toStdString();
}

TEST(ResiCues, SortsTrimsAndRefusesBadLists)
{
    // The body lists the cues backwards. Sermon moves to the end by its position, and the two cues
    // at 600 s must swap although they tie, so a stable sort on position alone would fail. The
    // white space around Sermon must go.
    const QByteArray body = json::write(QJsonArray {cueObject(cue3, u"0:10:30"_s, u"  Sermon \n"_s),
        cueObject(cue2, u"0:10:00"_s, u"B"_s), cueObject(cue1, u"0:10:00"_s, u"A"_s)});
    const QList<ResiStudioCue> expected {{cue1, u"A"_s, 600}, {cue2, u"B"_s, 600}, {cue3, u"Sermon"_s, 630}};
    EXPECT_EQ(parseResiCues(body), expected);

    QJsonArray thousand;
    QJsonArray tooMany;
    // Ids must differ within a list, so they are generated. Numbers 0 to 999 fill the first array
    // and number 1000 goes to the second, which makes overLimit one cue longer than the longest
    // accepted list.
    for (int i = 0; i < 1001; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        (i < 1000 ? thousand : tooMany).append(cueObject(id, u"0:00:01"_s));
    }
    EXPECT_EQ(parseResiCues(json::write(thousand)).size(), 1000);
    QJsonArray overLimit = thousand;
    overLimit.append(tooMany.first());

    // One defect per body: 1001 cues, a repeated id, a name of 257 characters, an empty object, an
    // id in braces, a position without colons, and an object in place of the array.
    const QByteArray bad[] {
        json::write(overLimit),
        json::write(QJsonArray {cueObject(cue1, u"0:00:01"_s), cueObject(cue1, u"0:00:02"_s)}),
        json::write(QJsonArray {cueObject(cue1, u"0:00:01"_s, QString(257, u'x'))}),
        json::write(QJsonArray {QJsonObject {}}),
        json::write(QJsonArray {cueObject(u"{"_s + cue1 + u"}"_s, u"0:00:01"_s)}),
        json::write(QJsonArray {cueObject(cue1, u"1"_s)}),
        json::write(QJsonObject {}),
    };
    for (const QByteArray &body : bad)
        EXPECT_EQ(resiStudioErrorOf([&] { parseResiCues(body); }), ResiStudioError::response) << body.constData();
    EXPECT_EQ(parseResiCues(json::write(QJsonArray {cueObject(cue1, u"0:00:01"_s, QString(256, u'x'))})).size(), 1);
    // Text that is not JSON raises the reader's own exception and not ResiStudioError::response,
    // so a caller meets two kinds of failure.
    EXPECT_THROW(parseResiCues("not json"), json::DecodingError);
}

// The report's age is reference minus lastUpdate, and sampledAt is received minus that age. The
// decoder's timestamp is thus measured against reference, while the result is expressed in the
// time of received.
TEST(ResiReading, FollowsTheDecoderReport)
{
    const Date received = reference + 0.5s;
    const QString now = u"2024-05-01T10:00:00Z"_s;
    const QString tail = u". From the decoder's reported playhead; not whole-video remaining or downloaded buffer."_s;
    const QString unavailable = u"The decoder's playhead or source timestamp is unavailable."_s;

    // The next cue after 0:10:00 is the one at 630 s; a cue at the playhead has passed.
    SharedTimerReading playing = makeResiReading(
        sourceID, report(resiEventID, u"0:10:00"_s, u"playing"_s, now), threeCues(), reference, received);
    // The id is the source id in upper case plus a fixed suffix, so it stays the same from cue to
    // cue; targetID is what names the event and the cue.
    EXPECT_EQ(playing.id(), sourceID.toString(QUuid::WithoutBraces).toUpper() + u":next-cue"_s);
    EXPECT_EQ(playing.seconds, 30.0);
    EXPECT_EQ(playing.title, u"Sermon"_s);
    EXPECT_EQ(playing.targetID, resiEventID + u':' + cue2);
    EXPECT_EQ(playing.details, u"Next cue \u00B7 Sermon"_s + tail);
    EXPECT_EQ(playing.state, SharedTimerState::running);
    EXPECT_TRUE(playing.extrapolate);
    EXPECT_TRUE(playing.available);
    EXPECT_EQ(playing.sampledAt, received);
    EXPECT_TRUE(playing.isValid());

    // A paused playhead stands still, so the remaining time must not be counted down between
    // readings.
    const SharedTimerReading paused = makeResiReading(
        sourceID, report(resiEventID, u"0:10:00"_s, u"paused"_s, now), threeCues(), reference, received);
    EXPECT_EQ(paused.state, SharedTimerState::paused);
    EXPECT_FALSE(paused.extrapolate);
    // Status words are matched by exact case.
    EXPECT_EQ(makeResiReading(
                  sourceID, report(resiEventID, u"0:10:00"_s, u"Playing"_s, now), threeCues(), reference, received)
                  .state,
        SharedTimerState::unknown);

    // 0:11:40 is 700 s, exactly at the last cue, so that cue has passed and the result equals that
    // of an empty list. The report is also 60 s old, yet the details speak of the missing cue and
    // not of staleness.
    for (const QList<ResiStudioCue> &cues : {threeCues(), QList<ResiStudioCue> {}}) {
        const SharedTimerReading past = makeResiReading(sourceID,
            report(resiEventID, u"0:11:40"_s, u"playing"_s, u"2024-05-01T09:59:00Z"_s), cues, reference, received);
        EXPECT_EQ(past.noUpcomingCue, true);
        EXPECT_EQ(past.seconds, std::nullopt);
        EXPECT_FALSE(past.extrapolate);
        EXPECT_FALSE(past.available);
        EXPECT_EQ(past.details, u"No upcoming cues are reported for this decoder\u2019s event."_s);
    }

    // The report is 50 s old. That makes it unavailable, but it still extrapolates, and sampledAt
    // moves back by the same 50 s so that a countdown from it stays right.
    const SharedTimerReading stale = makeResiReading(sourceID,
        report(resiEventID, u"0:10:00"_s, u"playing"_s, u"2024-05-01T09:59:10Z"_s), threeCues(), reference, received);
    EXPECT_FALSE(stale.available);
    EXPECT_EQ(stale.state, SharedTimerState::running);
    EXPECT_TRUE(stale.extrapolate);
    EXPECT_EQ(stale.details, u"Decoder report is stale. Next cue \u00B7 Sermon"_s + tail);
    EXPECT_EQ(stale.sampledAt, received - 50s);

    // A timestamp 1 s ahead of reference is accepted with an age of 0, so sampledAt does not pass
    // received.
    const SharedTimerReading ahead
        = makeResiReading(sourceID, report(resiEventID, u"0:10:00"_s, u"playing"_s, u"2024-05-01T10:00:01.000Z"_s),
            threeCues(), reference, received);
    EXPECT_EQ(ahead.seconds, 30.0);
    EXPECT_EQ(ahead.sampledAt, received);

    const SharedTimerReading fraction
        = makeResiReading(sourceID, report(resiEventID, u"0:10:00"_s, u"playing"_s, u"2024-05-01T09:59:59.250Z"_s),
            threeCues(), reference, received);
    EXPECT_EQ(fraction.sampledAt, received - 0.75s);

    // A blank cue name gives the plain title, and the details keep the empty name.
    const SharedTimerReading blank = makeResiReading(
        sourceID, report(resiEventID, u"0:00:00"_s, u"stopped"_s, now), {{cue1, QString(), 5}}, reference, received);
    EXPECT_EQ(blank.title, u"Next cue"_s);
    EXPECT_EQ(blank.details, u"Next cue \u00B7 "_s + tail);
    EXPECT_EQ(blank.state, SharedTimerState::stopped);

    // report() takes text only, so the number is put in afterwards. 600 is the right count of
    // seconds; its type alone makes it unusable.
    QJsonObject numberPosition = report(resiEventID, u""_s, u"playing"_s, now);
    numberPosition.insert(u"position"_s, 600);
    // In order: a time 3 s ahead, where 1 s was still accepted; a space in place of the T; no time
    // zone; a time one second more than a day old; an event id in braces; a number as position; an
    // empty report.
    const QJsonObject unusable[] {
        report(resiEventID, u"0:10:00"_s, u"playing"_s, u"2024-05-01T10:00:03Z"_s),
        report(resiEventID, u"0:10:00"_s, u"playing"_s, u"2024-05-01 10:00:00"_s),
        report(resiEventID, u"0:10:00"_s, u"playing"_s, u"2024-05-01T10:00:00"_s),
        report(resiEventID, u"0:10:00"_s, u"playing"_s, u"2024-04-30T09:59:59Z"_s),
        report(u"{"_s + resiEventID + u"}"_s, u"0:10:00"_s, u"playing"_s, now),
        numberPosition,
        QJsonObject {},
    };
    // Unlike a stale or offline report, an unusable one leaves available true. The lack of timing
    // shows in the empty seconds and the unknown state.
    for (const QJsonObject &item : unusable) {
        const SharedTimerReading reading = makeResiReading(sourceID, item, threeCues(), reference, received);
        EXPECT_EQ(reading.details, unavailable) << json::write(item).constData();
        EXPECT_TRUE(reading.available);
        EXPECT_EQ(reading.seconds, std::nullopt);
        EXPECT_EQ(reading.state, SharedTimerState::unknown);
        EXPECT_EQ(reading.sampledAt, received);
        EXPECT_EQ(reading.title, u"Next cue"_s);
    }

    // The playhead and timestamp are good, yet the offline status wins and no remaining time is
    // given.
    const SharedTimerReading offline = makeResiReading(
        sourceID, report(resiEventID, u"0:10:00"_s, u"offline"_s, now), threeCues(), reference, received);
    EXPECT_FALSE(offline.available);
    EXPECT_EQ(offline.details, u"Decoder offline. Playback timing is unavailable."_s);
    EXPECT_EQ(offline.seconds, std::nullopt);
}

// Starts with a decoder playing at 0:10:00 and cues at 0:10:00 and 0:10:30, so a plain fetch gives
// 30 s to Sermon. No credential is stored at first; a test picks the API-client or the password
// form.
class ResiStudioClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock must be set before routeDecoder(), which stamps its answer with the current
        // time.
        clock.setWallDate(reference);
        routeDecoder(resiEventID);
        transport->route("GET", eventPath(resiEventID),
            Answer {200, {}, json::write(QJsonObject {{u"eventProfileId"_s, resiProfileID}})});
        transport->route("GET", eventPath(resiOtherEventID),
            Answer {200, {}, json::write(QJsonObject {{u"eventProfileId"_s, resiProfileID}})});
        for (const QString &event : {resiEventID, resiOtherEventID})
            transport->route("GET", cuesPath(event),
                Answer {200, {},
                    json::write(
                        QJsonArray {cueObject(cue1, u"0:10:00"_s), cueObject(cue2, u"0:10:30"_s, u"Sermon"_s)})});
    }

    static QString detailsPath()
    {
        return resiEndpointPath(ResiStudioEndpoint::venueDetails(resiCustomerID, resiVenueID));
    }
    static QString eventPath(const QString &event)
    {
        return resiEndpointPath(ResiStudioEndpoint::eventDetails(resiCustomerID, event));
    }
    static QString cuesPath(const QString &event)
    {
        return resiEndpointPath(ResiStudioEndpoint::eventCues(resiProfileID, event));
    }

    // The report's timestamp is fixed at the clock's starting time. venueID is the id that the
    // answer names, so a test can make it differ from the one asked for.
    static QByteArray detailsBody(const QString &event, const QString &venueID = resiVenueID)
    {
        return json::write(QJsonObject {{u"venue"_s, QJsonObject {{u"uuid"_s, venueID}}},
            {u"decoderStatusDetails"_s, report(event, u"0:10:00"_s, u"playing"_s, u"2024-05-01T10:00:00Z"_s)}});
    }

    // clock.now() is read when the route is set, not when it is requested, so the answer keeps
    // that time however far the clock is advanced later.
    void routeDecoder(const QString &event)
    {
        transport->route("GET", detailsPath(), Answer {200, {}, detailsBody(event), clock.now()});
    }

    // expiresAt decides whether a test meets a renewal: an hour ahead keeps expiry out of the way,
    // and ten seconds ahead lets a test step past it.
    void storeAPIClient(Date expiresAt)
    {
        ResiStudioCredential credential;
        credential.token = resiAccessToken(resiCustomerClaims(u"resi.io"_s, resiCustomerID));
        credential.customerID = resiCustomerID;
        credential.organizationName = u"Resi API client"_s;
        credential.apiClient = ResiStudioAPIClient {u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"s3cret"_s};
        credential.expiresAt = expiresAt;
        store->stored = credential;
    }

    // Carries a refresh cookie in place of an API client and sets no expiry. The whole credential
    // is assigned, so nothing is left of one stored earlier.
    void storePassword()
    {
        ResiStudioCredential credential;
        credential.token = u"login-0"_s;
        credential.refreshCookie = u"refresh-0"_s;
        credential.customerID = resiCustomerID;
        credential.organizationName = u"Grace Chapel"_s;
        store->stored = credential;
    }

    // The changed claim makes the renewed token differ from the one that storeAPIClient() stores.
    // expires_in is in seconds, so the new token lasts an hour.
    void answerTokenRequests()
    {
        QJsonObject claims = resiCustomerClaims(u"resi.io"_s, resiCustomerID);
        claims.insert(u"sub"_s, u"renewed"_s);
        transport->route("POST", tokenPath,
            Answer {200, {},
                json::write(QJsonObject {{u"access_token"_s, resiAccessToken(claims)}, {u"expires_in"_s, 3600}})});
    }

    // A second call replaces both objects, so a reference returned earlier must not be used after
    // it. Store and transport carry on, with their contents and request counts.
    ResiStudioClient &makeClient()
    {
        account = std::make_unique<ResiStudioAccount>(store, budgets, transport);
        client = std::make_unique<ResiStudioClient>(*account, clock);
        return *client;
    }

    static SharedTimerSource source(QString venueID = resiVenueID)
    {
        SharedTimerSource source;
        source.id = sourceID;
        source.provider = SharedTimerProvider::resi;
        source.resiStudio = ResiStudioSelection {resiCustomerID, std::move(venueID)};
        return source;
    }

    int requestCount() const { return int(transport->requests().size()); }

    // The order matters: budgets and transport are built on the clock, and destruction runs in
    // reverse, so the client goes before the account.
    VirtualClock clock;
    ClockAndBudgets budgets {clock};
    std::shared_ptr<FakeResiCredentialStore> store = std::make_shared<FakeResiCredentialStore>();
    std::shared_ptr<FakeResiStudioTransport> transport = std::make_shared<FakeResiStudioTransport>(clock);
    std::unique_ptr<ResiStudioAccount> account;
    std::unique_ptr<ResiStudioClient> client;
};

TEST_F(ResiStudioClientTest, ReadsTheCueListOncePerEventEveryFifteenSeconds)
{
    storeAPIClient(reference + 1h);
    ResiStudioClient &client = makeClient();

    const SharedTimerReading first = runCoroutine(client.fetchReading(source()));
    EXPECT_EQ(requestCount(), 3);
    EXPECT_EQ(first.seconds, 30.0);
    EXPECT_EQ(first.title, u"Sermon"_s);
    ASSERT_TRUE(client.cachedEvent());
    EXPECT_EQ(client.cachedEvent()->at, reference);

    clock.advance(10s);
    runCoroutine(client.fetchReading(source()));
    // At 10 s the cached cues still serve and only the details are fetched: 3 + 1 = 4. The cache
    // time dates the cue list, so it does not move.
    EXPECT_EQ(requestCount(), 4);
    EXPECT_EQ(client.cachedEvent()->at, reference);

    clock.advance(6s);
    runCoroutine(client.fetchReading(source()));
    // At 16 s the cues are due again and come with the details: 4 + 2 = 6. The event itself is not
    // asked for a second time.
    EXPECT_EQ(requestCount(), 6);
    EXPECT_EQ(transport->count("GET", eventPath(resiEventID)), 1);
    EXPECT_EQ(transport->count("GET", cuesPath(resiEventID)), 2);
    EXPECT_EQ(client.cachedEvent()->at, reference + 16s);

    // Another event cannot use the cached one, so all three requests are repeated, 6 + 3 = 9,
    // although no time has passed.
    routeDecoder(resiOtherEventID);
    runCoroutine(client.fetchReading(source()));
    EXPECT_EQ(requestCount(), 9);
    EXPECT_EQ(client.cachedEvent()->id, resiOtherEventID);

    // A failed reading leaves the cache.
    transport->route("GET", detailsPath(), Answer {500});
    // The cues are 20 s old by now, but the failed details request ends the fetch and leaves the
    // cached id and time as they were.
    clock.advance(20s);
    EXPECT_EQ(resiStudioErrorOf([&] { runCoroutine(client.fetchReading(source())); }), ResiStudioError::network);
    EXPECT_EQ(client.cachedEvent()->id, resiOtherEventID);
    EXPECT_EQ(client.cachedEvent()->at, reference + 16s);
}

TEST_F(ResiStudioClientTest, RefusesBadSelectionsAndAnswers)
{
    storeAPIClient(reference + 1h);
    ResiStudioClient &client = makeClient();

    // No selection, a venue id in braces and one without hyphens: these are refused before
    // anything is sent, hence the count of 0.
    SharedTimerSource none = source();
    none.resiStudio.reset();
    for (const SharedTimerSource &bad :
        {none, source(u"{"_s + resiVenueID + u"}"_s), source(QString(resiVenueID).remove(u'-'))})
        EXPECT_EQ(resiStudioErrorOf([&] { runCoroutine(client.fetchReading(bad)); }), ResiStudioError::response);
    EXPECT_EQ(requestCount(), 0);

    // The venue id in the answer must match the requested one in case too, so the same id in upper
    // case is refused.
    transport->route("GET", detailsPath(), Answer {200, {}, detailsBody(resiEventID, resiVenueID.toUpper())});
    EXPECT_EQ(resiStudioErrorOf([&] { runCoroutine(client.fetchReading(source())); }), ResiStudioError::response);

    // No fetch in this test got past the details, so nothing may have been cached.
    transport->route("GET", detailsPath(), Answer {200, {}, "<html>"});
    EXPECT_THROW(runCoroutine(client.fetchReading(source())), json::DecodingError);
    EXPECT_FALSE(client.cachedEvent());
}

// Another caller renewing the shared API-client token while a request runs is no sign-in change.
TEST_F(ResiStudioClientTest, ARenewalByAnotherSourceDuringARequestKeepsTheAnswer)
{
    storeAPIClient(reference + 10s);
    answerTokenRequests();
    makeClient();
    ResiStudioClient other(*account, clock);

    // Holds only the next details request, so the other client's request to the same path can
    // still be answered.
    transport->holdNext("GET", detailsPath());
    const auto first = startCoroutine(client->fetchReading(source()));
    // The request must be under way before the clock moves. Otherwise the first client could find
    // the token expired and renew it itself, and the case would not arise.
    ASSERT_TRUE(processEventsUntil([&] { return transport->heldCount() == 1; }));
    clock.advance(11s);
    const SharedTimerReading second = runCoroutine(other.fetchReading(source()));
    EXPECT_EQ(second.seconds, 30.0);
    EXPECT_EQ(transport->count("POST", tokenPath), 1);

    // The held request was sent before the renewal. Its answer must still count and the account
    // must stay signed in, because the token changed but the customer did not.
    transport->release();
    ASSERT_TRUE(processEventsUntil([&] { return first->done; }));
    EXPECT_FALSE(first->error);
    EXPECT_TRUE(account->customerID());
    EXPECT_EQ(runCoroutine(client->fetchReading(source())).seconds, 30.0);
}

TEST_F(ResiStudioClientTest, ARefusedAPIClientTokenIsRenewedAndTriedOnce)
{
    storeAPIClient(reference + 1h);
    answerTokenRequests();
    ResiStudioClient &client = makeClient();
    // The report names no event, so the test rests on the details request alone. The reading has
    // no timing but still counts as available.
    const Answer good {200, {}, detailsBody(QString()), reference};

    // The vector gives its answers in turn. The stored token has an hour left, so the 401 and not
    // the expiry causes the renewal.
    transport->route("GET", detailsPath(), std::vector<Answer> {Answer {401}, good});
    const SharedTimerReading reading = runCoroutine(client.fetchReading(source()));
    EXPECT_EQ(transport->count("POST", tokenPath), 1);
    EXPECT_EQ(transport->count("GET", detailsPath()), 2);
    EXPECT_TRUE(reading.available);
    EXPECT_TRUE(account->customerID());

    // The second try is refused as well and there is no third, so the count goes from 2 to 4.
    transport->route("GET", detailsPath(), std::vector<Answer> {Answer {401}, Answer {401}});
    EXPECT_EQ(resiStudioErrorOf([&] { runCoroutine(client.fetchReading(source())); }), ResiStudioError::signIn);
    EXPECT_EQ(transport->count("GET", detailsPath()), 4);
}

TEST_F(ResiStudioClientTest, ARefusedPasswordSignInSignsOut)
{
    storePassword();
    ResiStudioClient &client = makeClient();
    // A password sign-in gets no second try: one 401 removes the stored credential and clears the
    // account's customer.
    transport->route("GET", detailsPath(), Answer {401});
    EXPECT_EQ(resiStudioErrorOf([&] { runCoroutine(client.fetchReading(source())); }), ResiStudioError::signIn);
    EXPECT_EQ(transport->count("GET", detailsPath()), 1);
    EXPECT_FALSE(store->stored);
    EXPECT_FALSE(account->customerID());
}

TEST_F(ResiStudioClientTest, ListsDecodersForAnAPIClientAndVenuesForAUser)
{
    // The same venue in both shapes, bare and wrapped. The results are equal, so only the request
    // counts show that the API client asked for decoders and the user for venues.
    const QByteArray venues
        = json::write(QJsonArray {QJsonObject {{u"uuid"_s, resiVenueID}, {u"userName"_s, u"Main Hall"_s}}});
    const QByteArray decoders = json::write(QJsonArray {
        QJsonObject {{u"venue"_s, QJsonObject {{u"uuid"_s, resiVenueID}, {u"userName"_s, u"Main Hall"_s}}}}});
    transport->route(
        "GET", resiEndpointPath(ResiStudioEndpoint::venueList(resiCustomerID, false)), Answer {200, {}, venues});
    transport->route(
        "GET", resiEndpointPath(ResiStudioEndpoint::venueList(resiCustomerID, true)), Answer {200, {}, decoders});
    const QList<ResiStudioVenue> expected {{resiVenueID, u"Main Hall"_s}};

    storeAPIClient(reference + 1h);
    EXPECT_EQ(runCoroutine(makeClient().listVenues()), expected);
    storePassword();
    EXPECT_EQ(runCoroutine(makeClient().listVenues()), expected);
    EXPECT_EQ(transport->count("GET", resiEndpointPath(ResiStudioEndpoint::venueList(resiCustomerID, true))), 1);
    EXPECT_EQ(transport->count("GET", resiEndpointPath(ResiStudioEndpoint::venueList(resiCustomerID, false))), 1);

    // A new client is made after the reset, so no earlier sign-in can be carried over in memory.
    store->stored.reset();
    EXPECT_EQ(resiStudioErrorOf([&] { runCoroutine(makeClient().listVenues()); }), ResiStudioError::signIn);
}

} // namespace
