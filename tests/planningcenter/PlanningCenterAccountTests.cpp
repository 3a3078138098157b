/*
 * Drives PlanningCenterAccount through restoring, refreshing, signing in, binding an organization
 * and signing out, with a fake credential store, a fake transport and a virtual clock. The account
 * reads the store when it is built, so tests seed the store and the token answers first, then run
 * a coroutine and compare the account, the store and the request count. The failure tests pin down
 * that a save or delete that fails leaves the credential in memory as it was, except when the
 * server refuses a refresh. The overlap tests hold a request or a store call, start a second
 * operation, then release the first to show which one wins.
 */
#include "BuildSettings.h"
#include "model/SharedTimerError.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterAuthorization.h"
#include "platform/HTTPError.h"
#include "platform/Json.h"
#include "tests/support/FakePlanningCenterCredentialStore.h"
#include "tests/support/FakePlanningCenterTransport.h"
#include "tests/support/PlanningCenterErrorOf.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

using testing::FakePlanningCenterCredentialStore;
using testing::FakePlanningCenterTransport;
using testing::planningCenterErrorOf;
using testing::runCoroutine;
using testing::sharedTimerErrorOf;
using Answer = FakePlanningCenterTransport::Answer;

const QString tokenPath = u"/oauth/token"_s;
const QString clientID = u"client-1"_s;
// The access tokens of the fixture answers.
const QString exchangedToken = u"test-access-token-exchange"_s;
const QString refreshedToken = u"test-access-token-refreshed"_s;

class PlanningCenterAccountTest : public ::testing::Test {
protected:
    // `left` may be negative for a token that has already expired. The expiry counts from the
    // virtual now, so two calls give equal credentials as long as the clock has not moved between
    // them.
    PlanningCenterCredential storedCredential(Duration left) const
    {
        return PlanningCenterCredential {
            .clientID = clientID,
            .accessToken = u"old-access"_s,
            .refreshToken = u"old-refresh"_s,
            .expiresAt = clock.now() + left,
            .organizationID = u"42"_s,
            .organizationName = u"Example Church"_s,
        };
    }

    // Builds the new account before the old one is destroyed, and hands it the store and transport
    // that are current at that moment. A test that swaps `transport` must therefore do so, and add
    // its answers, before calling this.
    PlanningCenterAccount &makeAccount(QString configuredClientID = clientID)
    {
        account = std::make_unique<PlanningCenterAccount>(
            PlanningCenterOAuthConfiguration {std::move(configuredClientID)}, store, transport, clock);
        return *account;
    }

    // Signed in with a token that needs a refresh.
    PlanningCenterAccount &makeExpiringAccount()
    {
        // Thirty seconds is inside the ninety-second window, so the first accessToken() call sends
        // a refresh.
        store->stored = storedCredential(Duration(30));
        return makeAccount();
    }

    // Several answers are used up in order, while a single one also serves repeated requests, as
    // the forced refresh test relies on.
    void answerTokens(std::vector<Answer> answers) { transport->route("POST", tokenPath, std::move(answers)); }

    int tokenRequests() const { return transport->count("POST", tokenPath); }

    // A callback of `attempt` carrying `code`.
    static QString callback(const PlanningCenterAuthorization &attempt, const QString &code = u"the-code"_s)
    {
        // The code goes into the query as it is, so a caller has to pass it percent-encoded
        // already.
        return planningCenterRedirectURI().absoluteString() + u"?code="_s + code + u"&state="_s + attempt.state;
    }

    // The order of these members matters: the transport is built from the clock, and the account,
    // declared last, is destroyed first, while everything it was given still exists.
    testing::VirtualClock clock;
    std::shared_ptr<FakePlanningCenterCredentialStore> store = std::make_shared<FakePlanningCenterCredentialStore>();
    std::shared_ptr<FakePlanningCenterTransport> transport = std::make_shared<FakePlanningCenterTransport>(clock);
    std::unique_ptr<PlanningCenterAccount> account;
};

TEST_F(PlanningCenterAccountTest, StartsFromAStoredCredentialOfItsOwnClientOnly)
{
    store->stored = storedCredential(Duration(3600));
    makeAccount();
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(account->organizationName(), u"Example Church"_s);
    EXPECT_EQ(account->credentialOrganizationID(), u"42"_s);

    // The stored credential belongs to client-1, so an account configured for client-2 must ignore
    // it.
    makeAccount(u"client-2"_s);
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(account->credential());
    // Another build's credential stays where it is.
    EXPECT_EQ(store->stored, storedCredential(Duration(3600)));
    EXPECT_EQ(store->removeCount(), 0);

    // The credential in the store would fit this account, so the failing load is all that keeps it
    // signed out. The constructor treats that failure as "no credential" and does not throw.
    store->failLoad = true;
    makeAccount();
    EXPECT_FALSE(account->signedIn());
}

TEST_F(PlanningCenterAccountTest, RestoreSignsInOnlyFromSignedOutAndReplacesTheRevision)
{
    store->failLoad = true;
    makeAccount();
    int changes = 0;
    QObject::connect(account.get(), &PlanningCenterAccount::changed, account.get(), [&changes] { ++changes; });
    const QUuid startRevision = account->revision();

    account->restoreSavedCredential();
    EXPECT_FALSE(account->signedIn());

    store->failLoad = false;
    store->stored = storedCredential(Duration(3600));
    // A credential of another client counts as nothing to restore: no sign-in, no new revision and
    // no signal.
    store->stored->clientID = u"client-2"_s;
    account->restoreSavedCredential();
    EXPECT_FALSE(account->signedIn());
    EXPECT_EQ(account->revision(), startRevision);
    EXPECT_EQ(changes, 0);

    store->stored = storedCredential(Duration(3600));
    account->restoreSavedCredential();
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(account->organizationName(), u"Example Church"_s);
    const QUuid restoredRevision = account->revision();
    EXPECT_NE(restoredRevision, startRevision);
    EXPECT_EQ(changes, 1);

    // Signed in already: the store is not read again.
    store->stored->accessToken = u"other"_s;
    account->restoreSavedCredential();
    EXPECT_EQ(account->credential()->accessToken, u"old-access"_s);
    EXPECT_EQ(account->revision(), restoredRevision);
}

TEST_F(PlanningCenterAccountTest, RefreshesWhenNinetySecondsOrLessRemain)
{
    const struct {
        const char *name;
        double left;
        bool refreshes;
    } cases[] = {
        {"91 s left", 91, false},
        {"90 s left", 90, true},
        {"already expired", -10, true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        transport = std::make_shared<FakePlanningCenterTransport>(clock);
        answerTokens({FakePlanningCenterTransport::fixture(u"token-refresh.json"_s)});
        // The limit is inclusive: with 91 seconds left the old token is returned without a
        // request, with exactly 90 a refresh is sent.
        store->stored = storedCredential(Duration(test.left));
        makeAccount();
        const QUuid revision = account->revision();

        EXPECT_EQ(runCoroutine(account->accessToken()), test.refreshes ? refreshedToken : u"old-access"_s);
        EXPECT_EQ(tokenRequests(), test.refreshes ? 1 : 0);
        // A refresh continues the same sign-in, so the revision stays, whereas restoring, signing
        // in and signing out replace it.
        EXPECT_EQ(account->revision(), revision);
        // The shared task is there only while a refresh runs; once it has ended, the next caller
        // can start a new one.
        EXPECT_FALSE(account->refresh().isValid());
        if (test.refreshes) {
            EXPECT_EQ(store->stored, account->credential());
            // The virtual clock stands still during the refresh, so the new expiry can be compared
            // exactly instead of within a tolerance.
            EXPECT_EQ(account->credential()->expiresAt, clock.now() + Duration(7200));
            // The organization is carried over from the old credential into the refreshed one.
            EXPECT_EQ(account->credential()->organizationID, u"42"_s);
        }
    }
}

TEST_F(PlanningCenterAccountTest, RefreshRequestIsTheFormAlone)
{
    answerTokens({FakePlanningCenterTransport::fixture(u"token-refresh.json"_s)});
    makeExpiringAccount();
    runCoroutine(account->accessToken());

    ASSERT_EQ(transport->requests().size(), 1u);
    const HTTPRequest &request = transport->requests().front();
    EXPECT_EQ(request.url.toString(), u"https://"_s + QString::fromUtf8(build::planningCenterHost) + tokenPath);
    EXPECT_EQ(request.body, "client_id=client-1&grant_type=refresh_token&refresh_token=old-refresh"_ba);
    // Compares the complete header list, so an extra header such as Authorization would fail the
    // test.
    EXPECT_EQ(request.headers,
        (HTTPHeaders {
            {"Content-Type", "application/x-www-form-urlencoded"},
            {"User-Agent", "Veltrane (" + QByteArray(build::makerWebAddress) + ')'},
        }));
}

TEST_F(PlanningCenterAccountTest, SignedOutWithoutAUsableCredential)
{
    makeAccount();
    EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(account->accessToken()); }), PlanningCenterError::signedOut);

    // A credential of the same (empty, unusable) client identifier.
    store->stored = storedCredential(Duration(3600));
    store->stored->clientID = QString();
    makeAccount(QString());
    // The empty identifiers match, which is enough to count as signed in. The token call then
    // fails although the token has an hour left, so it checks the client identifier before it
    // looks at the expiry.
    ASSERT_TRUE(account->signedIn());
    EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(account->accessToken()); }), PlanningCenterError::signedOut);
    EXPECT_EQ(tokenRequests(), 0);
}

TEST_F(PlanningCenterAccountTest, ForcedRefreshAfterARefusedToken)
{
    answerTokens({FakePlanningCenterTransport::fixture(u"token-refresh.json"_s)});
    // With an hour left, expiry never causes a refresh here; the requests counted below come from
    // the forced flag alone.
    store->stored = storedCredential(Duration(3600));
    makeAccount();

    // Another caller's refresh already replaced the refused token.
    EXPECT_EQ(runCoroutine(account->accessToken(true, u"older-access"_s)), u"old-access"_s);
    EXPECT_EQ(tokenRequests(), 0);

    // The second argument names the token that was refused. A refresh is sent when it is still the
    // current one; an older name just returns the current token, and leaving it out refreshes
    // unconditionally.
    EXPECT_EQ(runCoroutine(account->accessToken(true, u"old-access"_s)), refreshedToken);
    EXPECT_EQ(tokenRequests(), 1);
    EXPECT_EQ(runCoroutine(account->accessToken(true)), refreshedToken);
    EXPECT_EQ(tokenRequests(), 2);
}

TEST_F(PlanningCenterAccountTest, ConcurrentCallersShareOneRefresh)
{
    answerTokens({FakePlanningCenterTransport::fixture(u"token-refresh.json"_s)});
    makeExpiringAccount();
    // Keeps the refresh in flight so that the later callers find it running.
    transport->holdNext("POST", tokenPath);

    auto first = account->accessToken();
    auto second = account->accessToken();
    testing::drainEvents();
    // This caller forces a refresh of the very token being replaced, and still has to join the
    // running request instead of sending its own.
    auto forced = account->accessToken(true, u"old-access"_s);
    ASSERT_EQ(transport->heldCount(), 1);
    transport->release();

    EXPECT_EQ(runCoroutine(std::move(first)), refreshedToken);
    EXPECT_EQ(runCoroutine(std::move(second)), refreshedToken);
    EXPECT_EQ(runCoroutine(std::move(forced)), refreshedToken);
    EXPECT_EQ(tokenRequests(), 1);
    // Three callers lead to one request and one save, so the store sees the new credential once.
    EXPECT_EQ(store->saveCount(), 1);
}

TEST_F(PlanningCenterAccountTest, RefusedRefreshSignsOutOtherFailuresKeepTheCredential)
{
    // Among these answers only a 400 ends the sign-in. The 401, 503 and 302 count as network
    // trouble, and a scope without "services" as denied, all with the credential kept for another
    // attempt.
    const struct {
        const char *name;
        Answer answer;
        bool failRemove;
        PlanningCenterError::Case error;
        bool signsOut;
    } cases[] = {
        {"400", FakePlanningCenterTransport::fixture(u"token-error.json"_s, 400), false, PlanningCenterError::signedOut,
            true},
        {"400, delete fails", FakePlanningCenterTransport::fixture(u"token-error.json"_s, 400), true,
            PlanningCenterError::signedOut, true},
        {"401", FakePlanningCenterTransport::fixture(u"token-error.json"_s, 401), false, PlanningCenterError::network,
            false},
        {"503", Answer {.status = 503}, false, PlanningCenterError::network, false},
        {"302", Answer {.status = 302}, false, PlanningCenterError::network, false},
        {"no services scope",
            Answer {.body = R"({"access_token":"a","token_type":"bearer","expires_in":3600,)"
                            R"("scope":"people"})"_ba},
            false, PlanningCenterError::denied, false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        transport = std::make_shared<FakePlanningCenterTransport>(clock);
        answerTokens({test.answer});
        store->failRemove = test.failRemove;
        // Seeds the store again, which undoes a sign-out from the row before.
        makeExpiringAccount();
        const QUuid revision = account->revision();
        const QUuid generation = account->generation();
        transport->holdNext("POST", tokenPath);
        // One caller starts the refresh and a second joins it while the request is held; both must
        // get the same error, not just the one that started it.
        auto starter = account->accessToken();
        testing::drainEvents();
        auto joined = account->accessToken();
        transport->release();

        EXPECT_EQ(planningCenterErrorOf([&starter] { runCoroutine(std::move(starter)); }), test.error);
        EXPECT_EQ(planningCenterErrorOf([&joined] { runCoroutine(std::move(joined)); }), test.error);
        EXPECT_FALSE(account->refresh().isValid());
        EXPECT_EQ(account->signedIn(), !test.signsOut);
        EXPECT_EQ(bool(account->credential()), !test.signsOut);
        // Revision and generation change exactly when the refusal signs the account out, and stay
        // put for errors that keep the credential.
        EXPECT_EQ(account->revision() != revision, test.signsOut);
        EXPECT_EQ(account->generation() != generation, test.signsOut);
        // A refusal signs out in memory even when the delete fails, so in that row the credential
        // is still in the store while the account no longer has one.
        EXPECT_EQ(bool(store->stored), !test.signsOut || test.failRemove);
        // The name stays on show after a forced sign-out.
        EXPECT_EQ(account->organizationName(), u"Example Church"_s);
        EXPECT_EQ(tokenRequests(), 1);
        store->failRemove = false;
    }
}

TEST_F(PlanningCenterAccountTest, FailedRefreshIsTriedAgainByTheNextCaller)
{
    // The 503 answers the first call and the fixture the second. If the failed task stayed in
    // place, the second call would receive the old error without sending anything.
    answerTokens({Answer {.status = 503}, FakePlanningCenterTransport::fixture(u"token-refresh.json"_s)});
    makeExpiringAccount();
    EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(account->accessToken()); }), PlanningCenterError::network);
    EXPECT_EQ(runCoroutine(account->accessToken()), refreshedToken);
    EXPECT_EQ(tokenRequests(), 2);
}

TEST_F(PlanningCenterAccountTest, UnreadableTokenAnswers)
{
    // Padding a usable answer with spaces keeps it valid JSON, so the length alone decides:
    // 1,000,000 bytes are accepted and one more is refused.
    const QByteArray usable = FakePlanningCenterTransport::fixtureBytes(u"token-refresh.json"_s);
    const struct {
        const char *name;
        QByteArray body;
        // Empty where no error is expected.
        std::optional<SharedTimerError::Case> error;
    } cases[] = {
        {"1,000,000 bytes", usable + QByteArray(1'000'000 - usable.size(), ' '), {}},
        {"1,000,001 bytes", usable + QByteArray(1'000'001 - usable.size(), ' '), SharedTimerError::response},
        {"an array", "[]"_ba, SharedTimerError::response},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        transport = std::make_shared<FakePlanningCenterTransport>(clock);
        answerTokens({Answer {.body = test.body}});
        makeExpiringAccount();
        EXPECT_EQ(sharedTimerErrorOf([this] { runCoroutine(account->accessToken()); }), test.error);
        EXPECT_EQ(account->signedIn(), true);
    }

    // Changes the routes of the current transport instead of building another account. The last
    // row failed, so this account still holds the expiring token and will try to refresh again.
    transport->clearRoutes();
    answerTokens({Answer {.body = "{"_ba}});
    // Broken JSON surfaces as a decoding error, unlike the array above, which parses but has the
    // wrong shape and gives a response error.
    EXPECT_THROW(runCoroutine(account->accessToken()), json::DecodingError);
    transport->clearRoutes();
    // An error of the transport itself reaches the caller with its own type, not turned into an
    // account error.
    answerTokens({Answer {.error = std::make_exception_ptr(HTTPError(HTTPError::timedOut))}});
    EXPECT_THROW(runCoroutine(account->accessToken()), HTTPError);
    EXPECT_EQ(account->credential()->accessToken, u"old-access"_s);
}

TEST_F(PlanningCenterAccountTest, FailedSaveOfARefreshKeepsTheOldCredential)
{
    answerTokens({FakePlanningCenterTransport::fixture(u"token-refresh.json"_s)});
    makeExpiringAccount();
    // The server has already answered with a new token when the save fails. The account must not
    // adopt it, or memory and store would hold different credentials.
    store->failSave = true;
    EXPECT_EQ(sharedTimerErrorOf([this] { runCoroutine(account->accessToken()); }), SharedTimerError::storage);
    EXPECT_EQ(account->credential()->accessToken, u"old-access"_s);
    EXPECT_TRUE(account->signedIn());
    EXPECT_FALSE(account->refresh().isValid());
}

TEST_F(PlanningCenterAccountTest, CodeExchangeSendsTheExactFormAndSignsIn)
{
    answerTokens({FakePlanningCenterTransport::fixture(u"token-exchange.json"_s)});
    // The account is signed in to organization 42 beforehand, which shows that the exchange
    // replaces a credential and does not merely fill an empty slot.
    store->stored = storedCredential(Duration(3600));
    makeAccount();
    const QUuid revision = account->revision();
    const PlanningCenterAuthorization attempt(account->configuration(), u"verifier-1"_s, u"state-1"_s);

    // The callback's "a%20b" is decoded to "a b" and encoded again for the form. Skipping the
    // decoding would send "a%2520b", and form-style spaces would give "a+b"; the exact body below
    // rules out both.
    runCoroutine(account->completeSignIn(attempt, callback(attempt, u"a%20b"_s)));

    ASSERT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(transport->requests().front().body,
        "client_id=client-1&code=a%20b&code_verifier=verifier-1&grant_type=authorization_code"
        "&redirect_uri=org.norbek.veltrane%3A%2Foauth%2Fplanningcenter"_ba);
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(account->credential()->accessToken, exchangedToken);
    // Nothing of organization 42 is carried over, unlike after a refresh; the new credential has
    // no organization until bindOrganization() sets one.
    EXPECT_FALSE(account->credentialOrganizationID());
    EXPECT_FALSE(account->organizationName());
    EXPECT_NE(account->revision(), revision);
    EXPECT_EQ(store->stored, account->credential());
}

TEST_F(PlanningCenterAccountTest, FailedCodeExchangeChangesNothing)
{
    const struct {
        const char *name;
        QString callbackState;
        Answer answer;
        bool failSave;
        // Whether the code gets as far as the server. A callback whose state does not match is
        // turned down before any request.
        bool sends;
    } cases[] = {
        {"callback of another attempt", u"state-2"_s, FakePlanningCenterTransport::fixture(u"token-exchange.json"_s),
            false, false},
        {"answer without a scope", u"state-1"_s,
            Answer {.body = R"({"access_token":"a","token_type":"bearer","expires_in":3600,"refresh_token":"r"})"_ba},
            false, true},
        {"400", u"state-1"_s, FakePlanningCenterTransport::fixture(u"token-error.json"_s, 400), false, true},
        {"save fails", u"state-1"_s, FakePlanningCenterTransport::fixture(u"token-exchange.json"_s), true, true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        transport = std::make_shared<FakePlanningCenterTransport>(clock);
        answerTokens({test.answer});
        store->failSave = false;
        store->stored.reset();
        makeAccount();
        // Set after the row's setup, so the exchange is answered properly and the failure comes
        // when the new credential is saved.
        store->failSave = test.failSave;
        const QUuid revision = account->revision();
        const PlanningCenterAuthorization attempt(account->configuration(), u"verifier-1"_s, u"state-1"_s);
        // The callback is built from a copy whose state may differ, while the attempt handed to
        // completeSignIn() keeps "state-1".
        PlanningCenterAuthorization other = attempt;
        other.state = test.callbackState;

        // The rows fail with different error types, so only the throw is checked here; the lines
        // below check that nothing else changed.
        EXPECT_THROW(runCoroutine(account->completeSignIn(attempt, callback(other))), std::exception);
        EXPECT_EQ(tokenRequests(), test.sends ? 1 : 0);
        EXPECT_FALSE(account->signedIn());
        EXPECT_FALSE(store->stored);
        EXPECT_EQ(account->revision(), revision);
    }
}

TEST_F(PlanningCenterAccountTest, BindingSavesTheSameOrganizationAndRefusesAnother)
{
    store->stored = storedCredential(Duration(3600));
    // Leaves the credential without an organization, the state a code exchange ends in.
    store->stored->organizationID.reset();
    store->stored->organizationName.reset();
    makeAccount();
    const QUuid revision = account->revision();
    int changes = 0;
    QObject::connect(account.get(), &PlanningCenterAccount::changed, account.get(), [&changes] { ++changes; });

    // The name has 7 characters, so 40 repeats make 280, and the account keeps the first 256. The
    // accented letter takes two bytes in UTF-8, so a limit counted in bytes would cut earlier and
    // fail the comparison.
    runCoroutine(account->bindOrganization(u"42"_s, u"\u00C9glise "_s.repeated(40)));
    EXPECT_EQ(account->credentialOrganizationID(), u"42"_s);
    EXPECT_EQ(account->organizationName(), u"\u00C9glise "_s.repeated(40).left(256));
    EXPECT_EQ(store->stored, account->credential());
    EXPECT_EQ(changes, 1);

    // Binding the same organization again is allowed and saves the new name, which makes two saves
    // in all.
    runCoroutine(account->bindOrganization(u"42"_s, u"Renamed"_s));
    EXPECT_EQ(store->saveCount(), 2);
    EXPECT_EQ(account->organizationName(), u"Renamed"_s);

    const std::optional<PlanningCenterCredential> before = account->credential();
    EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(account->bindOrganization(u"43"_s, u"Other"_s)); }),
        PlanningCenterError::accountChanged);
    // The identifier is checked before it is compared with the bound one; otherwise "4.2" would
    // give accountChanged, as "43" does. The error says signedOut although the account stays
    // signed in.
    EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(account->bindOrganization(u"4.2"_s, u"Other"_s)); }),
        PlanningCenterError::signedOut);
    store->failSave = true;
    EXPECT_EQ(sharedTimerErrorOf([this] { runCoroutine(account->bindOrganization(u"42"_s, u"Again"_s)); }),
        SharedTimerError::storage);
    EXPECT_EQ(account->credential(), before);
    EXPECT_EQ(store->stored, before);
    EXPECT_EQ(account->organizationName(), u"Renamed"_s);
    // Binding adds to the current sign-in and does not begin a new one, so neither the successful
    // nor the refused calls replace the revision.
    EXPECT_EQ(account->revision(), revision);

    store->failSave = false;
    runCoroutine(account->signOut());
    EXPECT_EQ(planningCenterErrorOf([this] { runCoroutine(account->bindOrganization(u"42"_s, u"Again"_s)); }),
        PlanningCenterError::signedOut);
}

TEST_F(PlanningCenterAccountTest, SignOutDeletesFirstAndStopsOnAFailedDelete)
{
    store->stored = storedCredential(Duration(3600));
    makeAccount();
    const QUuid revision = account->revision();

    // If the account signed out in memory despite a failed delete, the credential left in the
    // store would sign the next start in again.
    store->failRemove = true;
    EXPECT_EQ(sharedTimerErrorOf([this] { runCoroutine(account->signOut()); }), SharedTimerError::storage);
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(account->revision(), revision);

    store->failRemove = false;
    runCoroutine(account->signOut());
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(account->credential());
    // A sign-out asked for by the user also clears the name, which a refused refresh leaves on
    // show.
    EXPECT_FALSE(account->organizationName());
    EXPECT_NE(account->revision(), revision);
    EXPECT_FALSE(store->stored);
}

TEST_F(PlanningCenterAccountTest, SignOutDuringARefreshStoresNothing)
{
    // Both answers arrive after the sign-out: the good one must not be saved, and the refusal must
    // not be reported as such.
    for (const Answer &answer : {FakePlanningCenterTransport::fixture(u"token-refresh.json"_s),
             FakePlanningCenterTransport::fixture(u"token-error.json"_s, 400)}) {
        SCOPED_TRACE(answer.status);
        transport = std::make_shared<FakePlanningCenterTransport>(clock);
        answerTokens({answer});
        makeExpiringAccount();
        transport->holdNext("POST", tokenPath);
        auto starter = account->accessToken();
        testing::drainEvents();
        auto joined = account->accessToken();
        // Takes its own handle on the task, because signing out clears the one in the account and
        // the cancellation could not be checked afterwards.
        const SharedTask<PlanningCenterCredential> refresh = account->refresh();

        // Finishes while the token request is still held, so a sign-out does not wait for the
        // refresh.
        runCoroutine(account->signOut());
        EXPECT_TRUE(refresh.isCancelled());
        EXPECT_FALSE(account->refresh().isValid());
        transport->release();

        // Both callers see a cancellation, even for the 400, which without the sign-out would have
        // been signedOut.
        EXPECT_EQ(
            planningCenterErrorOf([&starter] { runCoroutine(std::move(starter)); }), PlanningCenterError::canceled);
        EXPECT_EQ(planningCenterErrorOf([&joined] { runCoroutine(std::move(joined)); }), PlanningCenterError::canceled);
        EXPECT_FALSE(account->signedIn());
        EXPECT_FALSE(account->credential());
        EXPECT_FALSE(store->stored);
        EXPECT_EQ(store->saveCount(), 0);
    }
}

// While "Disconnect This Computer" removes the credential, nothing may begin a save of it: the
// save would land after the removal and sign the next start in again.
TEST_F(PlanningCenterAccountTest, NothingBeginsASaveWhileASignOutRuns)
{
    const struct {
        const char *name;
        std::function<QCoro::Task<void>(PlanningCenterAccount &)> start;
    } cases[] = {
        {"refresh",
            [](PlanningCenterAccount &a) -> QCoro::Task<void> {
                // Awaited here just to turn a task with a string result into one without, so that
                // both rows share a signature.
                QCoro::Task<QString> token = a.accessToken();
                co_await std::move(token);
            }},
        {"organization binding", [](PlanningCenterAccount &a) { return a.bindOrganization(u"42"_s, u"Renamed"_s); }},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        transport = std::make_shared<FakePlanningCenterTransport>(clock);
        answerTokens({FakePlanningCenterTransport::fixture(u"token-refresh.json"_s)});
        makeExpiringAccount();
        ASSERT_TRUE(account->signedIn());

        // Stops the removal halfway. The sign-out is started first, so the second operation begins
        // while the account still has its credential but is on its way out.
        store->hold = true;
        const auto signingOut = testing::startCoroutine(account->signOut());
        const auto saving = testing::startCoroutine(test.start(*account));
        testing::drainEvents();
        // Holding ends before the release, so later store calls are not caught by it.
        store->hold = false;
        store->release();
        ASSERT_TRUE(testing::processEventsUntil([&] { return signingOut->done && saving->done; }));

        EXPECT_FALSE(signingOut->error);
        // The error was recorded when the coroutine ended, so it is thrown again for the helper to
        // classify. Without a recorded error nothing is thrown and the comparison fails.
        EXPECT_EQ(planningCenterErrorOf([&saving] {
            if (saving->error)
                std::rethrow_exception(saving->error);
        }),
            PlanningCenterError::signedOut);
        EXPECT_FALSE(account->signedIn());
        EXPECT_FALSE(store->stored);
        EXPECT_EQ(store->saveCount(), 0);
        // The refresh was turned down before it reached the transport, so the server never handed
        // out a token that could not be stored.
        EXPECT_EQ(tokenRequests(), 0);
    }
}

TEST_F(PlanningCenterAccountTest, DeletedAccountEndsItsRefreshWithoutStoring)
{
    answerTokens({FakePlanningCenterTransport::fixture(u"token-refresh.json"_s)});
    makeExpiringAccount();
    transport->holdNext("POST", tokenPath);
    auto starter = account->accessToken();
    testing::drainEvents();
    // Destroys the account while its coroutine waits for the answer. What resumes after the
    // release must not use the account any more, and the caller gets a cancellation instead of a
    // token.
    account.reset();
    transport->release();
    EXPECT_EQ(planningCenterErrorOf([&starter] { runCoroutine(std::move(starter)); }), PlanningCenterError::canceled);
    EXPECT_EQ(store->saveCount(), 0);
}

// The keyring is locked at launch, so the account starts signed out and sign-in is offered; the
// stored credential is restored while the browser is open and a refresh starts; then the callback
// arrives. The new sign-in must survive the old credential's refresh, whatever it answers.
TEST_F(PlanningCenterAccountTest, SignInDuringARefreshOfTheRestoredCredentialKeepsTheNewOne)
{
    const struct {
        const char *name;
        Answer refreshAnswer;
    } cases[] = {
        {"refresh succeeds", FakePlanningCenterTransport::fixture(u"token-refresh.json"_s)},
        {"refresh refused", FakePlanningCenterTransport::fixture(u"token-error.json"_s, 400)},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        transport = std::make_shared<FakePlanningCenterTransport>(clock);
        // Answers are taken in the order requests are answered: the exchange, then the held refresh.
        answerTokens({FakePlanningCenterTransport::fixture(u"token-exchange.json"_s), test.refreshAnswer});
        store->stored = storedCredential(Duration(30));
        store->failLoad = true;
        makeAccount();
        // Created before the old credential is restored, so the callback belongs to an attempt
        // that is older than the current sign-in and must still be accepted.
        const PlanningCenterAuthorization attempt(account->configuration(), u"verifier-1"_s, u"state-1"_s);

        store->failLoad = false;
        account->restoreSavedCredential();
        // Catches the next token request alone, which is the refresh; the exchange that follows
        // passes straight through and is answered first.
        transport->holdNext("POST", tokenPath);
        auto refreshing = account->accessToken();
        testing::drainEvents();
        ASSERT_EQ(transport->heldCount(), 1);

        runCoroutine(account->completeSignIn(attempt, callback(attempt)));
        transport->release();

        // The old refresh ends as canceled for both answers. Were a late 400 handled as usual, it
        // would sign out the account that has just signed in, and a late success would overwrite
        // the new token.
        EXPECT_EQ(planningCenterErrorOf([&refreshing] { runCoroutine(std::move(refreshing)); }),
            PlanningCenterError::canceled);
        EXPECT_TRUE(account->signedIn());
        ASSERT_TRUE(account->credential());
        EXPECT_EQ(account->credential()->accessToken, exchangedToken);
        ASSERT_TRUE(store->stored);
        EXPECT_EQ(store->stored->accessToken, exchangedToken);
        // The exchanged token is returned as it is, so nothing of the canceled refresh is left for
        // this caller to join.
        EXPECT_EQ(runCoroutine(account->accessToken()), exchangedToken);
    }
}

} // namespace
} // namespace veltrane
