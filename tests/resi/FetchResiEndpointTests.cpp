/*
 * Checks how a credential and an endpoint become a Resi request, and how the status of the answer
 * becomes a result or an error. The tests go through fetch(), which runs the coroutine to its end
 * against a fake transport that answers from the routes a test sets and records what was sent.
 * Headers, thrown errors and the absence of a request can therefore be compared directly, case by
 * case, from tables.
 */
#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "resi/ResiStudioEndpoint.h"
#include "resi/ResiStudioTransport.h"
#include "resi/records/ResiStudioCredential.h"
#include "tests/support/FakeResiStudioTransport.h"
#include "tests/support/ResiStudioErrorOf.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Answer = FakeResiStudioTransport::Answer;

const QString customer = u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s;
// The route must match the path that venueList() builds from the same customer, including its
// upper-case letters.
const QString venuesPath = u"/api/v3/customers/"_s + customer + u"/venuedecoders"_s;

// Leaves the API client and the expiry unset, which makes this a password sign-in; the refresh
// cookie is optional.
ResiStudioCredential passwordCredential(std::optional<QString> refreshCookie)
{
    ResiStudioCredential credential;
    credential.token = u"login-token"_s;
    credential.refreshCookie = std::move(refreshCookie);
    credential.customerID = customer;
    return credential;
}

ResiStudioCredential apiClientCredential()
{
    ResiStudioCredential credential;
    credential.token = u"aaa.bbb.ccc"_s;
    credential.customerID = customer;
    credential.apiClient = ResiStudioAPIClient {u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"secret"_s};
    credential.expiresAt = Date::fromReferenceSeconds(0);
    return credential;
}

class FetchResiEndpointTest : public ::testing::Test {
protected:
    // The default endpoint is the one venuesPath routes, so a test about credentials or statuses
    // need not name it. Errors thrown by the coroutine come out of this call.
    ResiStudioHTTPResult fetch(const ResiStudioCredential &credential,
        ResiStudioEndpoint endpoint = ResiStudioEndpoint::venueList(customer, true))
    {
        return runCoroutine(fetchResiEndpoint(std::move(endpoint), credential, transport));
    }

    // Declared before the transport, whose initializer takes the clock.
    VirtualClock clock;
    std::shared_ptr<FakeResiStudioTransport> transport = std::make_shared<FakeResiStudioTransport>(clock);
};

TEST_F(FetchResiEndpointTest, CarriesTheCredentialInTheFormOfItsSignIn)
{
    // An API client's token goes out once, as Bearer and without a cookie. A password token goes
    // out twice, as X-Bearer and as the "livingas1" cookie, with "refreshToken" added when there
    // is one.
    const struct {
        const char *name;
        ResiStudioCredential credential;
        QByteArray authorization;
        QByteArray cookie; // empty: no Cookie header
    } cases[] = {
        {"API client", apiClientCredential(), "Bearer aaa.bbb.ccc", ""},
        {"password with a refresh cookie", passwordCredential(u"refresh-1"_s), "X-Bearer login-token",
            "livingas1=login-token; refreshToken=refresh-1"},
        {"password alone", passwordCredential(std::nullopt), "X-Bearer login-token", "livingas1=login-token"},
    };
    transport->route("GET", venuesPath, Answer {200, {}, "[]"});
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(fetch(test.credential).data, "[]");
        const ResiStudioRequest &sent = transport->requests().back();
        EXPECT_EQ(sent.url.absoluteString(), u"https://central.resi.io"_s + venuesPath);
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.timeout, Duration(60));
        HTTPHeaders expected {{"Accept", "application/json"}, {"Authorization", test.authorization}};
        if (!test.cookie.isEmpty())
            expected.append({"Cookie", test.cookie});
        // The header list is compared as a whole, so an unexpected extra header, such as a cookie
        // for an API client, fails as well.
        EXPECT_EQ(sent.headers, expected);
    }
}

TEST_F(FetchResiEndpointTest, AnUnusableTokenOrIdentifierSendsNothing)
{
    ResiStudioCredential spaced = apiClientCredential();
    spaced.token = u"aaa bbb"_s;
    ResiStudioCredential empty = passwordCredential(std::nullopt);
    empty.token.clear();
    // The first three cases have an unusable credential and give signIn. The last has a usable one
    // but a venue identifier in braces, a form QUuid itself would parse, and gives response.
    const struct {
        const char *name;
        ResiStudioCredential credential;
        ResiStudioEndpoint endpoint;
        ResiStudioError::Case error;
    } cases[] = {
        {"token with a space", spaced, ResiStudioEndpoint::currentUser(), ResiStudioError::signIn},
        {"empty token", empty, ResiStudioEndpoint::currentUser(), ResiStudioError::signIn},
        {"refresh cookie with a semicolon", passwordCredential(u"a;b"_s), ResiStudioEndpoint::currentUser(),
            ResiStudioError::signIn},
        {"venue in braces", passwordCredential(std::nullopt),
            ResiStudioEndpoint::venueDetails(customer, u'{' + customer + u'}'), ResiStudioError::response},
    };
    for (const auto &test : cases)
        EXPECT_EQ(resiStudioErrorOf([&] { fetch(test.credential, test.endpoint); }), test.error) << test.name;
    // One check after the loop covers the four cases, since a request sent by one of them would
    // still be recorded.
    EXPECT_TRUE(transport->requests().empty());
}

TEST_F(FetchResiEndpointTest, StatusesBecomeTheSubsystemsErrors)
{
    // 199 and 300 sit just outside the accepted range of 200 to 299, and 302 shows that a redirect
    // counts as a failure. 429 needs its own flag because it is thrown as a SharedTimerError, not
    // as a ResiStudioError.
    const struct {
        int status;
        std::optional<ResiStudioError::Case> error; // none: the result
        bool rateLimited = false;
    } cases[] = {
        {200, std::nullopt},
        {204, std::nullopt},
        {299, std::nullopt},
        {199, ResiStudioError::network},
        {300, ResiStudioError::network},
        {302, ResiStudioError::network},
        {400, ResiStudioError::network},
        {401, ResiStudioError::signIn},
        {403, ResiStudioError::denied},
        {404, ResiStudioError::network},
        {429, std::nullopt, true},
        {500, ResiStudioError::network},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.status);
        // Setting the route again for the same path has to replace the previous case's answer.
        transport->route("GET", venuesPath, Answer {test.status, {}, "[]"});
        if (test.rateLimited) {
            EXPECT_EQ(sharedTimerErrorOf([&] { fetch(apiClientCredential()); }), SharedTimerError::rateLimited);
            continue;
        }
        // Assigned inside the lambda once fetch() returns, so it stays empty when fetch() throws.
        std::optional<ResiStudioHTTPResult> result;
        EXPECT_EQ(resiStudioErrorOf([&] { result = fetch(apiClientCredential()); }), test.error);
        if (!test.error) {
            ASSERT_TRUE(result);
            // The status is passed on as received: 204 stays 204 and is not evened out to 200.
            EXPECT_EQ(result->status, test.status);
        }
    }
}

} // namespace
