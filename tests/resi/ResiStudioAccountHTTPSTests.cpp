/*
 * Drives a full password sign-in, then a full API-client sign-in with its renewal, through the
 * real URL transport over https, and checks the requests as the server received them. Each test
 * runs the account's coroutine to its end, then reads the recorded requests in order, the
 * credential store and the account's published fields. Expiry depends on a virtual clock, so a
 * token ages when the test advances it and not while a request is under way.
 */
#include "tests/support/QtPrinters.h"

#include "model/ClockAndBudgets.h"
#include "platform/Json.h"
#include "resi/ResiStudioAccount.h"
#include "resi/ResiStudioURLTransport.h"
#include "tests/support/CannedResiServer.h"
#include "tests/support/FakeResiCredentialStore.h"
#include "tests/support/ResiStudioErrorOf.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <memory>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The account on the real transport, against Resi's two hosts served over https by the canned
// server with the test CA.
class ResiStudioAccountHTTPSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<CannedResiServer>();
        // GTEST_SKIP returns from SetUp, so transport and account stay null. GoogleTest then
        // leaves out the test body, which would dereference them.
        if (!server->isListening())
            GTEST_SKIP() << "needs the test network namespace (tests/run-in-netns.sh)";
        transport = std::make_shared<ResiStudioURLTransport>(
            clock, budgets.resiStudio, CannedResiServer::service(), QList {testTLSIdentity().authority});
        account = std::make_unique<ResiStudioAccount>(store, budgets, transport);
    }

    // Members are destroyed in reverse order, so the account goes first and the clock, budgets and
    // server it was built around go after it.
    VirtualClock clock;
    ClockAndBudgets budgets {clock};
    std::unique_ptr<CannedResiServer> server;
    std::shared_ptr<FakeResiCredentialStore> store = std::make_shared<FakeResiCredentialStore>();
    std::shared_ptr<ResiStudioURLTransport> transport;
    std::unique_ptr<ResiStudioAccount> account;
};

TEST_F(ResiStudioAccountHTTPSTest, PasswordSignInOverHTTPS)
{
    // The blanks around the address must be gone from the login body below, while the space inside
    // the password must stay.
    runCoroutine(account->signIn(u" pat@example.com "_s, u"pass word"_s));

    ASSERT_EQ(server->requests().size(), 2);
    const auto &login = server->requests()[0];
    EXPECT_EQ(login.host, CannedResiServer::centralAddress);
    EXPECT_EQ(login.request.method, "POST");
    EXPECT_EQ(login.request.target, "/api/v3/login?newToken=true");
    EXPECT_EQ(login.request.header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(login.request.body),
        QJsonValue(QJsonObject {{u"userName"_s, u"pat@example.com"_s}, {u"password"_s, u"pass word"_s}}));
    const auto &user = server->requests()[1];
    EXPECT_EQ(user.request.target, "/api_v2.svc/users/me");
    // The login cookie's value is sent twice: as the X-Bearer value here, and in the Cookie header
    // beside the refresh cookie.
    EXPECT_EQ(user.request.header("Authorization"), "X-Bearer login-cookie-value");
    EXPECT_EQ(user.request.header("Cookie"), "livingas1=login-cookie-value; refreshToken=refresh-cookie-value");
    EXPECT_EQ(user.request.header("Accept"), "application/json");

    ASSERT_TRUE(store->stored);
    EXPECT_EQ(store->stored->token, CannedResiServer::loginToken);
    EXPECT_EQ(store->stored->refreshCookie, CannedResiServer::refreshToken.toString());
    EXPECT_EQ(account->customerID(), CannedResiServer::customerID.toString());
    EXPECT_EQ(account->organizationName(), CannedResiServer::organizationName.toString());
}

TEST_F(ResiStudioAccountHTTPSTest, APIClientSignInAndRenewalOverHTTPS)
{
    const QString clientID = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;
    runCoroutine(account->signInWithAPIClient(clientID, u"s3cret"_s));

    ASSERT_EQ(server->requests().size(), 2);
    const auto &token = server->requests()[0];
    EXPECT_EQ(token.host, CannedResiServer::oauthAddress);
    EXPECT_EQ(token.request.target, "/v1/oauth/token");
    EXPECT_EQ(json::parse(token.request.body).toObject().value(u"client_id"_s), clientID);
    const auto &venues = server->requests()[1];
    EXPECT_EQ(venues.host, CannedResiServer::centralAddress);
    EXPECT_EQ(venues.request.target, "/api/v3/customers/" + CannedResiServer::customerID.toLatin1() + "/venuedecoders");
    EXPECT_EQ(venues.request.header("Authorization"), "Bearer " + CannedResiServer::accessToken().toLatin1());
    // An API client proves itself by the bearer token alone; a Cookie header would mean that state
    // of the password sign-in leaked into this path.
    EXPECT_FALSE(venues.request.hasHeader("Cookie"));

    ASSERT_TRUE(store->stored);
    EXPECT_EQ(store->stored->customerID, CannedResiServer::customerID.toString());
    EXPECT_EQ(store->stored->expiresAt, clock.now() + 3570s);

    // Past its expiry the token is renewed through the OAuth host.
    clock.advance(3570s);
    // The clock now stands exactly at the stored expiry, which already counts as expired, so this
    // call makes the second token request. The new expiry is counted from the advanced time.
    EXPECT_EQ(runCoroutine(account->validCredential()).expiresAt, clock.now() + 3570s);
    EXPECT_EQ(server->count("/v1/oauth/token"), 2);

    // A refused token request is a refused sign-in.
    server->script(CannedResiServer::oauthAddress.toString(), "/v1/oauth/token", StubHTTPAnswer {401, {}, "{}"});
    clock.advance(1s);
    // The client id is well formed, so the refusal comes from the scripted 401 and not from the
    // account's own check of its input.
    EXPECT_EQ(resiStudioErrorOf([&] { runCoroutine(account->signInWithAPIClient(clientID, u"wrong"_s)); }),
        ResiStudioError::rejected);
}

} // namespace
