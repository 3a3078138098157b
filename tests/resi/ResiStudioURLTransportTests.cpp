/*
 * Checks the gate between the Resi client code and the network. A request first has to match the
 * allow list, then waits for its turn in the request budget, and only then goes out over verified
 * TLS; the answer comes back as a result whatever its status, but an oversized body fails. The
 * first test calls the allow list directly, the others use a real transport and a canned server. A
 * virtual clock drives budget waits and time-outs, so the tests move it by hand and run the event
 * loop for the network part.
 */
#include "tests/support/QtPrinters.h"

#include "model/ClockAndBudgets.h"
#include "model/SharedTimerError.h"
#include "platform/HTTPError.h"
#include "resi/ResiStudioURLTransport.h"
#include "resi/records/ResiStudioError.h"
#include "tests/support/CannedResiServer.h"
#include "tests/support/ResiStudioErrorOf.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString central = CannedResiServer::centralAddress.toString();
const QString oauth = CannedResiServer::oauthAddress.toString();

// Text that does not parse gives an empty URL, which the allow list refuses; a typing slip in a
// row expected to be allowed therefore shows up as a failure.
ResiStudioRequest request(const QString &url, QByteArray method = "GET")
{
    ResiStudioRequest made;
    made.url = URL::fromText(url).value_or(URL());
    made.method = std::move(method);
    return made;
}

using Outcome = CoroutineOutcome<ResiStudioHTTPResult>;

// Three shapes pass: POST to login with exactly its one query, POST to the token path on the OAuth
// host, and GET for the central read paths without port, query or fragment. Even an equivalent
// spelling is refused, such as port 443, an empty query or HTTPS in capitals. An encoded %2F does
// count as the slash after streamprofiles, while the bare root is refused.
TEST(ResiStudioAllowList, AcceptsTheSignInAndReadPathsOnlyAsTyped)
{
    const ResiStudioService service = CannedResiServer::service();
    const QString c = u"https://"_s + central;
    const QString o = u"https://"_s + oauth;
    const struct {
        const char *name;
        ResiStudioRequest request;
        bool allowed;
    } cases[] = {
        {"login", request(c + u"/api/v3/login?newToken=true"_s, "POST"), true},
        {"token", request(o + u"/v1/oauth/token"_s, "POST"), true},
        {"venue list", request(c + u"/api/v3/customers/X/venuedecoders"_s), true},
        {"current user", request(c + u"/api_v2.svc/users/me"_s), true},
        {"cue list", request(c + u"/api_v2.svc/streamprofiles/P/events/E/cues"_s), true},
        {"stream profiles, percent-encoded", request(c + u"/api_v2.svc/streamprofiles%2Fx"_s), true},
        {"login as GET", request(c + u"/api/v3/login?newToken=true"_s), false},
        {"login without its query", request(c + u"/api/v3/login"_s, "POST"), false},
        {"login with another query", request(c + u"/api/v3/login?newToken=false"_s, "POST"), false},
        {"login with a longer query", request(c + u"/api/v3/login?newToken=true&x=1"_s, "POST"), false},
        {"login on port 443", request(c + u":443/api/v3/login?newToken=true"_s, "POST"), false},
        {"GET on port 443", request(c + u":443/api/v3/customers"_s), false},
        {"GET with an empty port", request(c + u":/api/v3/customers"_s), false},
        {"GET with a query", request(c + u"/api/v3/customers?x=1"_s), false},
        {"GET with an empty query", request(c + u"/api/v3/customers?"_s), false},
        {"GET with a fragment", request(c + u"/api/v3/customers#x"_s), false},
        {"current user, longer", request(c + u"/api_v2.svc/users/me/x"_s), false},
        {"current user, shorter", request(c + u"/api_v2.svc/users/m"_s), false},
        {"users but not me", request(c + u"/api_v2.svc/users/other"_s), false},
        {"API root without slash", request(c + u"/api/v3"_s), false},
        {"stream profiles root without slash", request(c + u"/api_v2.svc/streamprofiles"_s), false},
        {"POST below the API", request(c + u"/api/v3/customers"_s, "POST"), false},
        {"PUT", request(c + u"/api/v3/customers"_s, "PUT"), false},
        {"DELETE", request(c + u"/api/v3/customers"_s, "DELETE"), false},
        {"lower-case get", request(c + u"/api/v3/customers"_s, "get"), false},
        {"token with a query", request(o + u"/v1/oauth/token?grant=x"_s, "POST"), false},
        {"token with an empty query", request(o + u"/v1/oauth/token?"_s, "POST"), false},
        {"token as GET", request(o + u"/v1/oauth/token"_s), false},
        {"token on the central host", request(c + u"/v1/oauth/token"_s, "POST"), false},
        {"login on the OAuth host", request(o + u"/api/v3/login?newToken=true"_s, "POST"), false},
        {"reads on the OAuth host", request(o + u"/api/v3/customers"_s), false},
        {"http", request(u"http://"_s + central + u"/api/v3/customers"_s), false},
        {"HTTPS", request(u"HTTPS://"_s + central + u"/api/v3/customers"_s), false},
        {"user", request(u"https://me@"_s + central + u"/api/v3/customers"_s), false},
        {"user and password", request(u"https://me:pw@"_s + central + u"/api/v3/customers"_s), false},
        {"another host", request(u"https://192.168.77.9/api/v3/customers"_s), false},
        {"no URL", ResiStudioRequest {}, false},
    };
    for (const auto &test : cases)
        EXPECT_EQ(ResiStudioURLTransport::isAllowed(test.request, service), test.allowed) << test.name;

    // Host names compare as exact text.
    ResiStudioService named = service;
    // Works on a copy with a host name in place of the address, since letter case and a trailing
    // dot need a name to be tested on.
    named.centralHost = u"central.example.test"_s;
    EXPECT_TRUE(ResiStudioURLTransport::isAllowed(request(u"https://central.example.test/api/v3/x"_s), named));
    EXPECT_FALSE(ResiStudioURLTransport::isAllowed(request(u"https://Central.example.test/api/v3/x"_s), named));
    EXPECT_FALSE(ResiStudioURLTransport::isAllowed(request(u"https://central.example.test./api/v3/x"_s), named));
}

class ResiStudioURLTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<CannedResiServer>();
        if (!server->isListening())
            GTEST_SKIP() << "needs the test network namespace (tests/run-in-netns.sh)";
    }

    // Runs the request to its end and lets its exception through; it suits requests that need no
    // clock movement to finish.
    ResiStudioHTTPResult send(ResiStudioRequest sent) { return runCoroutine(transport.send(std::move(sent))); }

    // Returns while the request may still be waiting, so that a test can move the clock before
    // looking at done, result or error.
    std::shared_ptr<Outcome> start(ResiStudioRequest sent) { return startCoroutine(transport.send(std::move(sent))); }

    static QString url(const QString &path) { return u"https://"_s + central + path; }

    // The order matters: budgets take the clock and the transport takes both, so these have to be
    // built first and destroyed last.
    VirtualClock clock;
    ClockAndBudgets budgets {clock};
    std::unique_ptr<CannedResiServer> server;
    ResiStudioURLTransport transport {
        clock, budgets.resiStudio, CannedResiServer::service(), {testTLSIdentity().authority}};
};

TEST_F(ResiStudioURLTransportTest, RefusedRequestsAreNeitherSentNorCharged)
{
    // The clock stands still, so twenty refusals would empty the bucket of four if they were
    // charged.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(resiStudioErrorOf([&] { send(request(url(u"/api/v3/customers?"_s))); }), ResiStudioError::response);
        // Refused because the method defaults to GET, and login is allowed as POST only.
        EXPECT_EQ(resiStudioErrorOf([&] { send(request(url(u"/api/v3/login?newToken=true"_s))); }),
            ResiStudioError::response);
    }
    EXPECT_TRUE(server->requests().isEmpty());

    // The bucket is still full: four requests go at once.
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 4; ++i)
        outcomes.push_back(start(request(url(u"/api_v2.svc/users/me"_s))));
    ASSERT_TRUE(processEventsUntil(
        [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o->done; }); }));
    for (const auto &outcome : outcomes)
        EXPECT_EQ(outcome->result->status, 200);
}

// The bucket holds four requests and gains one a second: the fifth is still held at 0.9 s and goes
// at 1.0 s.
TEST_F(ResiStudioURLTransportTest, TheFifthRequestOfAnInstantWaitsASecond)
{
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 5; ++i)
        outcomes.push_back(start(request(url(u"/api_v2.svc/users/me"_s))));
    ASSERT_TRUE(processEventsUntil([&] { return server->requests().size() == 4; }));
    // Real time passes here while the virtual clock stands, giving a wrongly released fifth
    // request the chance to arrive.
    processEventsFor(50ms);
    EXPECT_EQ(server->requests().size(), 4);
    EXPECT_FALSE(outcomes[4]->done);

    clock.advance(0.9s);
    processEventsFor(20ms);
    EXPECT_EQ(server->requests().size(), 4);
    clock.advance(0.1s);
    ASSERT_TRUE(processEventsUntil([&] { return outcomes[4]->done; }));
    EXPECT_EQ(outcomes[4]->result->status, 200);
}

// HTTP statuses are not turned into errors at this level, so the caller has to look at status
// itself. The Date header is found in either letter case of its name, but only the form with the
// four-digit year is read: the older form with 06-Nov-94 and unreadable text leave serverDate
// empty.
TEST_F(ResiStudioURLTransportTest, EveryStatusIsAResultWithTheServerDate)
{
    const struct {
        int status;
        StubHeaders headers;
        std::optional<double> serverDate; // Unix seconds
    } cases[] = {
        {200, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 784111777},
        {200, {{"DATE", "Thu, 29 Feb 2024 23:59:59 GMT"}}, 1709251199},
        // A redirect is the answer: its target is never asked for.
        {302, {{"Location", url(u"/api/v3/elsewhere"_s).toLatin1()}}, std::nullopt},
        {401, {{"Date", "Sunday, 06-Nov-94 08:49:37 GMT"}}, std::nullopt},
        {429, {{"Date", "not a date"}}, std::nullopt},
        {500, {}, std::nullopt},
    };
    // Moves off the starting time, so that receivedAt has to come from the clock's present
    // reading.
    clock.advance(12s);
    for (const auto &test : cases) {
        SCOPED_TRACE(test.status);
        server->script(central, "/api/v3/customers/x", StubHTTPAnswer {test.status, test.headers, "body"});
        const qsizetype before = server->requests().size();

        const ResiStudioHTTPResult result = send(request(url(u"/api/v3/customers/x"_s)));

        EXPECT_EQ(result.status, test.status);
        EXPECT_EQ(result.data, "body");
        EXPECT_EQ(result.receivedAt, clock.now());
        ASSERT_EQ(result.serverDate.has_value(), test.serverDate.has_value());
        if (result.serverDate) {
            EXPECT_EQ(result.serverDate->timeIntervalSince1970(), *test.serverDate);
        }
        for (const auto &header : test.headers)
            EXPECT_TRUE(result.headers.contains(header)) << header.first.toStdString();
        // One request more, also for the 302: following the redirect would make it two.
        EXPECT_EQ(server->requests().size(), before + 1);
        // Gives back the request just used, so six rows do not run into the limit of four.
        clock.advance(1s);
    }
}

// The limit is inclusive: 4,000,000 bytes are returned in full, and one byte more fails the whole
// request instead of cutting the body short.
TEST_F(ResiStudioURLTransportTest, BodiesOverFourMillionBytesFailWithResponse)
{
    server->script(central, "/api/v3/big", StubHTTPAnswer {200, {}, QByteArray(4'000'000, 'x')});
    EXPECT_EQ(send(request(url(u"/api/v3/big"_s))).data.size(), 4'000'000);

    server->script(central, "/api/v3/big", StubHTTPAnswer {200, {}, QByteArray(4'000'001, 'x')});
    EXPECT_EQ(resiStudioErrorOf([&] { send(request(url(u"/api/v3/big"_s))); }), ResiStudioError::response);
}

TEST_F(ResiStudioURLTransportTest, SessionFailuresPassUnchanged)
{
    // Silence for the idle time-out of 8 s.
    server->script(central, "/api/v3/slow", StubHTTPAnswer::held());
    auto outcome = start(request(url(u"/api/v3/slow"_s)));
    // The request has to be at the server before the clock moves, so that the 7.9 s count as
    // silence from the server.
    ASSERT_TRUE(processEventsUntil([&] { return server->requests().size() == 1; }));
    clock.advance(7.9s);
    drainEvents();
    EXPECT_FALSE(outcome->done);
    clock.advance(0.1s);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->error);
    try {
        // An exception of another type is not caught here and fails the test, so the session's
        // HTTPError must not be turned into a ResiStudioError.
        std::rethrow_exception(outcome->error);
    } catch (const HTTPError &error) {
        EXPECT_EQ(error.kind(), HTTPError::timedOut);
    }
}

// Without the test CA the canned server's certificate is no good: nothing is sent.
TEST_F(ResiStudioURLTransportTest, ServersAreVerifiedAgainstTheTrustedAuthorities)
{
    // Differs from the fixture's transport only in the missing authority list, so the failure
    // comes from the certificate.
    ResiStudioURLTransport untrusting(clock, budgets.resiStudio, CannedResiServer::service());
    EXPECT_THROW(runCoroutine(untrusting.send(request(url(u"/api_v2.svc/users/me"_s)))), HTTPError);
    EXPECT_TRUE(server->requests().isEmpty());
}

// A request that gets no turn is given up after 12 s instead of waiting for ever, and fails with
// the shared timer error rather than a Resi one.
TEST_F(ResiStudioURLTransportTest, AnExhaustedBudgetFailsWithRateLimitedAndSendsNothing)
{
    TimerRequestBudget empty({0, 0}, clock);
    // Trusts the test authority, so that no certificate failure can stand in for the budget's.
    ResiStudioURLTransport starved(clock, empty, CannedResiServer::service(), {testTLSIdentity().authority});
    // Started and not run to its end, because it finishes only once the test moves the clock.
    const auto outcome = startCoroutine(starved.send(request(url(u"/api_v2.svc/users/me"_s))));

    clock.advance(11s);
    EXPECT_FALSE(outcome->done);
    clock.advance(1s);
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    try {
        std::rethrow_exception(outcome->error);
    } catch (const SharedTimerError &error) {
        EXPECT_EQ(error.code(), SharedTimerError::rateLimited);
    }
    EXPECT_TRUE(server->requests().isEmpty());
}

} // namespace
