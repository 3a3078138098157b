/*
 * Sends real HTTPS requests through the transport to a stub server on a test address, and checks
 * which requests get out and how answers and failures come back. A test queues the server's answer
 * first, then sends, then looks at both the result and the requests that arrived. Requests the
 * transport refuses and oversized bodies surface as PlanningCenterError, while connection failures
 * stay HTTPError, and the helpers keep the two apart. Time-outs run on a virtual clock, so they
 * are reached by moving it. Where the address cannot be bound, the tests are skipped.
 */
#include "tests/support/QtPrinters.h"

#include "planningcenter/PlanningCenterURLTransport.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubHTTPServer.h"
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

using Answer = StubHTTPServer::Answer;

// The API host of these tests: a private test address, on the https port, inside the test
// network namespace.
const QString apiHost = u"192.168.77.5"_s;

// Strict parsing makes a malformed address an invalid URL and does not repair it, so the transport
// gets what the row spells out.
HTTPRequest request(const QString &url, QByteArray method = "GET")
{
    return HTTPRequest {QUrl(url, QUrl::StrictMode), std::move(method)};
}

// What one send() ended with, kept as soon as it ends so a test can move the clock meanwhile.
struct Outcome {
    // Set last, so whoever polls it finds the result or the error already stored.
    bool done = false;
    std::optional<PlanningCenterHTTPResult> result;
    std::optional<HTTPError::Kind> httpError;
};

// Callers drop the returned task: a QCoro coroutine starts at once and runs on without it. The
// outcome is shared and taken by value, so it stays alive even if the test leaves early. An
// exception other than HTTPError leaves done false, and the waiting test then fails at its
// assertion.
QCoro::Task<void> capture(QCoro::Task<PlanningCenterHTTPResult> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->result = co_await std::move(task);
    } catch (const HTTPError &error) {
        outcome->httpError = error.kind();
    }
    outcome->done = true;
}

class PlanningCenterURLTransportTest : public ::testing::Test {
protected:
    // A skip during set-up also skips the test body, so no test runs against a server that is not
    // listening.
    void SetUp() override
    {
        server = std::make_unique<StubHTTPServer>(QHostAddress(apiHost), 443, testTLSIdentity().serverConfiguration());
        if (!server->isListening())
            GTEST_SKIP() << "needs the test network namespace (tests/run-in-netns.sh)";
    }

    PlanningCenterHTTPResult send(HTTPRequest sent) { return runCoroutine(transport.send(std::move(sent))); }

    // Empty means the request went through. Only PlanningCenterError is caught; an HTTPError
    // escapes and fails the test, so a broken connection cannot pass for a refusal.
    std::optional<PlanningCenterError::Case> refusal(HTTPRequest sent)
    {
        try {
            send(std::move(sent));
        } catch (const PlanningCenterError &error) {
            return error.code();
        }
        return std::nullopt;
    }

    VirtualClock clock;
    std::unique_ptr<StubHTTPServer> server;
    // Trusts the authority behind the stub's certificate. Its host is the same as the server's
    // address, since that host is what requests are checked against.
    PlanningCenterURLTransport transport {clock, apiHost, {testTLSIdentity().authority}};
};

TEST_F(PlanningCenterURLTransportTest, RequestsOutsideTheAllowListAreRefusedAndNeverSent)
{
    struct Case {
        const char *name;
        HTTPRequest request;
        bool allowed;
    };
    const QString base = u"https://"_s + apiHost;
    // The path is matched by whole segments, so a slash after v2 is allowed but "v2x" is not. Port
    // 443 counts as the default when written out, an empty password still counts as user
    // information, and the method is compared with its case, so "get" is refused.
    const std::vector<Case> cases {
        {"API root", request(base + u"/services/v2"_s), true},
        {"below the API root", request(base + u"/services/v2/service_types?per_page=100"_s), true},
        {"API root with a slash", request(base + u"/services/v2/"_s), true},
        {"port 443 written out", request(base + u":443/services/v2/plans"_s), true},
        {"token endpoint", request(base + u"/oauth/token"_s, "POST"), true},
        {"http", request(u"http://"_s + apiHost + u"/services/v2"_s), false},
        {"another host", request(u"https://192.168.77.6/services/v2"_s), false},
        {"another port", request(base + u":8443/services/v2"_s), false},
        {"port 80", request(base + u":80/services/v2"_s), false},
        {"user", request(u"https://me@"_s + apiHost + u"/services/v2"_s), false},
        {"user and password", request(u"https://me:pw@"_s + apiHost + u"/services/v2"_s), false},
        {"empty password", request(u"https://me:@"_s + apiHost + u"/services/v2"_s), false},
        {"path only starts with the API root's letters", request(base + u"/services/v2x"_s), false},
        {"another API version", request(base + u"/services/v1/plans"_s), false},
        {"GET on the token endpoint", request(base + u"/oauth/token"_s), false},
        {"POST on the token endpoint with a slash", request(base + u"/oauth/token/"_s, "POST"), false},
        {"POST under the API root", request(base + u"/services/v2/plans"_s, "POST"), false},
        {"POST on the authorize endpoint", request(base + u"/oauth/authorize"_s, "POST"), false},
        {"PUT", request(base + u"/services/v2/plans"_s, "PUT"), false},
        {"DELETE", request(base + u"/oauth/token"_s, "DELETE"), false},
        {"HEAD", request(base + u"/services/v2"_s, "HEAD"), false},
        {"lower-case get", request(base + u"/services/v2"_s, "get"), false},
        {"no URL", HTTPRequest {}, false},
    };
    QList<QByteArray> expectedTargets;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.allowed) {
            // Queued before the send, which blocks until the answer is in.
            server->enqueue(Answer {204, {}, {}});
            // Path and query as they appear on the request line: the row with the written port is
            // expected as "/services/v2/plans".
            expectedTargets.append(testCase.request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
            EXPECT_EQ(send(testCase.request).status, 204);
        } else {
            // No answer is queued here, because nothing should reach the server.
            EXPECT_EQ(refusal(testCase.request), PlanningCenterError::state);
        }
    }
    // One more allowed request, answered after anything sent before it.
    server->enqueue(Answer {204, {}, {}});
    send(request(base + u"/services/v2/last"_s));
    expectedTargets.append("/services/v2/last");

    QList<QByteArray> targets;
    for (const StubHTTPServer::Request &arrived : server->requests())
        targets.append(arrived.target);
    // Comparing the full lists checks order and repeats as well, so a refused request that arrived
    // here would show as an extra entry.
    EXPECT_EQ(targets, expectedTargets);
}

TEST_F(PlanningCenterURLTransportTest, EveryStatusIsAResultWithTheServerDate)
{
    struct Case {
        int status;
        StubHeaders headers;
        std::optional<double> serverDate; // Unix seconds
    };
    // Only the usual HTTP date form ending in GMT is read. The older form with the weekday in full
    // and the one ending in +0000 give no date, but the result itself still stands. The last row
    // covers a leap day.
    const std::vector<Case> cases {
        {200, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 784111777},
        // A redirect is the answer: its target is never asked for.
        {302, {{"Location", "https://192.168.77.5/services/v2/elsewhere"}}, std::nullopt},
        {401, {{"Date", "Sunday, 06-Nov-94 08:49:37 GMT"}}, std::nullopt},
        {429, {{"Date", "Sun, 06 Nov 1994 08:49:37 +0000"}}, std::nullopt},
        {500, {{"Date", "Thu, 29 Feb 2024 23:59:59 GMT"}}, 1709251199},
    };
    // Moves the clock off its starting value, so a receive time taken when the transport was built
    // would not match.
    clock.advance(12s);
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.status);
        // The server keeps requests from earlier rows. Exactly one more per row shows that the
        // redirect is not followed and that 401, 429 and 500 are not retried.
        const qsizetype before = server->requests().size();
        server->enqueue(Answer {testCase.status, testCase.headers, "body " + QByteArray::number(testCase.status)});

        const PlanningCenterHTTPResult result = send(request(u"https://"_s + apiHost + u"/services/v2/plans"_s));

        EXPECT_EQ(result.status, testCase.status);
        EXPECT_EQ(result.data, "body " + QByteArray::number(testCase.status));
        EXPECT_EQ(result.receivedAt, clock.now());
        // Stops the test on a mismatch, so the expected date read below is known to exist.
        ASSERT_EQ(result.serverDate.has_value(), testCase.serverDate.has_value());
        if (result.serverDate) {
            EXPECT_EQ(result.serverDate->timeIntervalSince1970(), *testCase.serverDate);
        }
        EXPECT_EQ(server->requests().size(), before + 1);
    }
    EXPECT_EQ(server->requests().back().target, "/services/v2/plans");
}

TEST_F(PlanningCenterURLTransportTest, BodiesOverTwoMillionBytesFailWithResponse)
{
    // The limit itself is allowed: 2,000,000 bytes arrive whole. One byte more fails the request
    // and does not hand over a shortened body.
    server->enqueue(Answer {200, {}, QByteArray(2'000'000, 'x')});
    EXPECT_EQ(send(request(u"https://"_s + apiHost + u"/services/v2"_s)).data.size(), 2'000'000);

    server->enqueue(Answer {200, {}, QByteArray(2'000'001, 'x')});
    EXPECT_EQ(refusal(request(u"https://"_s + apiHost + u"/services/v2"_s)), PlanningCenterError::response);
}

TEST_F(PlanningCenterURLTransportTest, SessionFailuresPassUnchanged)
{
    // Silence for the idle time-out.
    server->enqueue(Answer::held());
    auto outcome = std::make_shared<Outcome>();
    // Not awaited here, because the test has to move the clock while the request is pending.
    capture(transport.send(request(u"https://"_s + apiHost + u"/services/v2"_s)), outcome);
    // The request must have arrived before time moves, otherwise the jump could come before the
    // idle time began to count.
    ASSERT_TRUE(processEventsUntil([&] { return server->requests().size() == 1; }));
    // Just short of the limit: 5.9 s must leave the request pending, and the further 0.1 s brings
    // it to 6 s and ends it.
    clock.advance(5.9s);
    drainEvents();
    EXPECT_FALSE(outcome->done);
    clock.advance(0.1s);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->httpError, HTTPError::timedOut);
}

// A server whose certificate comes from a CA the transport does not trust is never talked to.
TEST(PlanningCenterURLTransportTLSTest, ACertificateFromAnotherCAIsRefused)
{
    const QString host = u"192.168.77.6"_s;
    StubHTTPServer impostor(QHostAddress(host), 443, untrustedTLSIdentity().serverConfiguration());
    if (!impostor.isListening())
        GTEST_SKIP() << "needs the test network namespace (tests/run-in-netns.sh)";
    // Were the certificate accepted, this answer would come back as a result and fail the test.
    impostor.enqueue(Answer {200, {}, "impostor"});
    VirtualClock clock;
    // Built for the impostor's own host, so the request passes the allow list and the certificate
    // is what stops it.
    PlanningCenterURLTransport transport(clock, host, {testTLSIdentity().authority});

    auto outcome = std::make_shared<Outcome>();
    capture(transport.send(request(u"https://"_s + host + u"/services/v2"_s)), outcome);

    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->result);
    EXPECT_EQ(outcome->httpError, HTTPError::other);
    // The handshake fails before the request is written, so the server never gets to see its path
    // or headers.
    EXPECT_EQ(impostor.requests().size(), 0);
}

} // namespace
