/*
 * Checks that the Resi sign-in is kept as one keychain item, validated when saved but not when
 * loaded, and that a sign-out outlasts a save still under way. The fixture's tests use a keychain
 * in memory whose raw bytes they can read and whose operations they can make fail. The last test
 * puts a whole account over the Secret Service and delays its answers, so that a token renewal and
 * a sign-out overlap.
 */
#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"

#include "model/ClockAndBudgets.h"
#include "platform/Json.h"
#include "platform/SecretServiceKeychain.h"
#include "resi/MacResiCredentials.h"
#include "resi/ResiStudioAccount.h"
#include "resi/records/ResiStudioError.h"
#include "tests/support/FakeResiStudioTransport.h"
#include "tests/support/HeldBusRelay.h"
#include "tests/support/MemoryKeychain.h"
#include "tests/support/ResiAccessToken.h"
#include "tests/support/ResiStudioIDs.h"
#include "tests/support/SaveWatchingStore.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <QJsonObject>
#include <QUuid>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace veltrane;
using veltrane::testing::MemoryKeychain;
using veltrane::testing::runCoroutine;
using namespace Qt::Literals::StringLiterals;

namespace {

using Operation = MemoryKeychain::Operation;

// A credential that save() accepts; the token is the part that varies, so a test can tell which
// save a loaded credential came from.
ResiStudioCredential passwordCredential(QString token = u"login-token"_s)
{
    ResiStudioCredential credential;
    credential.token = std::move(token);
    credential.refreshCookie = u"refresh-cookie"_s;
    credential.customerID = u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s;
    credential.organizationName = u"Grace Chapel"_s;
    return credential;
}

class MacResiCredentialsTest : public ::testing::Test {
protected:
    // Reads the keychain directly, past the class under test, so the exact bytes can be compared.
    std::optional<QByteArray> stored() const { return keychain->item(service, u"current"_s); }

    // Spelled out instead of taken from the credentials: a changed name would leave sign-ins
    // stored under the old one unfound, and this makes such a change fail.
    const QString service = u"org.norbek.veltrane.unbundled.mac.resi"_s;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    // Built from the keychain, so it must be declared after it.
    MacResiCredentials credentials {keychain};
};

TEST_F(MacResiCredentialsTest, OneItemUnderTheResiServiceLoadedAsStored)
{
    EXPECT_EQ(credentials.item().service(), service);
    EXPECT_EQ(credentials.item().account(), u"current"_s);
    EXPECT_EQ(runCoroutine(credentials.load()), std::nullopt);

    runCoroutine(credentials.save(passwordCredential(u"first"_s)));
    runCoroutine(credentials.save(passwordCredential(u"second"_s)));
    // The second save has to replace the first; a second item would leave two sign-ins in the
    // keychain.
    EXPECT_EQ(keychain->itemCount(), 1);
    EXPECT_EQ(runCoroutine(credentials.load()), passwordCredential(u"second"_s));

    // Validation is the account's business on load.
    ResiStudioCredential invalid = passwordCredential(u"has space"_s);
    // Written past save(), which refuses invalid credentials, as the next test shows.
    keychain->setItem(service, u"current"_s, json::write(invalid.toJSON()));
    EXPECT_EQ(runCoroutine(credentials.load()), invalid);

    runCoroutine(credentials.remove());
    EXPECT_EQ(runCoroutine(credentials.load()), std::nullopt);
    // Nothing is stored any more at this point, and removing must still succeed.
    EXPECT_NO_THROW(runCoroutine(credentials.remove()));
}

TEST_F(MacResiCredentialsTest, AnInvalidCredentialIsRefusedBeforeTheKeychainAndTheOldOneStays)
{
    // Each change spoils one field of an otherwise valid credential, so a refusal can be traced to
    // that field.
    const std::vector<std::pair<const char *, std::function<void(ResiStudioCredential &)>>> changes {
        {"empty token", [](ResiStudioCredential &c) { c.token.clear(); }},
        {"token with a line feed", [](ResiStudioCredential &c) { c.token = u"a\nb"_s; }},
        {"refresh cookie with a semicolon", [](ResiStudioCredential &c) { c.refreshCookie = u"a;b"_s; }},
        {"customer not a UUID", [](ResiStudioCredential &c) { c.customerID = u"customer"_s; }},
        {"API client without an expiry",
            [](ResiStudioCredential &c) {
                // expiresAt stays unset, as passwordCredential() leaves it; an API client needs
                // one.
                c.apiClient = ResiStudioAPIClient {u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"secret"_s};
            }},
    };
    runCoroutine(credentials.save(passwordCredential(u"old"_s)));
    const std::optional<QByteArray> before = stored();
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        // If this credential slipped through, its token "new" would show up in the load at the end
        // of the loop.
        ResiStudioCredential refused = passwordCredential(u"new"_s);
        change(refused);
        // A keychain call would fail with storage: the refusal comes first.
        for (const Operation operation : {Operation::copy, Operation::update, Operation::add, Operation::remove})
            keychain->setFailing(operation, true);

        // Stays empty when save() succeeds, which then fails the comparison below. An exception of
        // another type is not caught here and fails the test.
        std::optional<ResiStudioError::Case> error;
        try {
            runCoroutine(credentials.save(refused));
        } catch (const ResiStudioError &thrown) {
            error = thrown.code();
        }

        EXPECT_EQ(error, ResiStudioError::response);
        // The keychain must work again before load() below and before the next case.
        for (const Operation operation : {Operation::copy, Operation::update, Operation::add, Operation::remove})
            keychain->setFailing(operation, false);
        // Equal bytes show that the old item was left as it was, and the load after it that it can
        // still be read.
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(runCoroutine(credentials.load()), passwordCredential(u"old"_s));
    }
}

// "Disconnect This Computer" pressed while the account saves the token of an API-client renewal.
// The Secret Service's answers are held back from the moment the save begins (a slow daemon), so
// the removal is asked for while the save waits. The sign-out lasts: the next start, a new
// account over the same keychain, finds nothing. Comes before every other keychain use of this
// executable: libsecret keeps the first session bus it reaches for the whole process.
TEST(MacResiCredentialsSlowKeyringTest, ADisconnectDuringARenewalLasts)
{
    using namespace std::chrono_literals;
    using namespace veltrane::testing;
    QString whyNot;
    HeldBusRelay *const relay = HeldBusRelay::sessionKeyring(whyNot);
    if (!relay)
        GTEST_SKIP() << whyNot.toStdString();
    VirtualClock clock;
    ClockAndBudgets budgets {clock};
    const auto transport = std::make_shared<FakeResiStudioTransport>(clock);
    // The subject sets the expired and the renewed token apart while both name the same customer.
    const auto token = [](const QString &subject) {
        QJsonObject claims = resiCustomerClaims(u"resi.io"_s, resiCustomerID);
        claims.insert(u"sub"_s, subject);
        return resiAccessToken(claims);
    };
    transport->route("POST", u"/v1/oauth/token"_s,
        FakeResiStudioTransport::Answer {
            200, {}, json::write(QJsonObject {{u"access_token"_s, token(u"renewed"_s)}, {u"expires_in"_s, 3600}})});
    const auto keychain = std::make_shared<SecretServiceKeychain>();
    // A fresh identifier for each run keeps the test away from a real sign-in in the user's
    // keyring and from items of other runs.
    const QString serviceBase = u"org.norbek.veltrane.tests."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto credentials = std::make_shared<MacResiCredentials>(keychain, serviceBase);
    ResiStudioCredential expired;
    expired.token = token(u"expired"_s);
    expired.customerID = resiCustomerID;
    expired.organizationName = u"Resi API client"_s;
    expired.apiClient = ResiStudioAPIClient {u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"s3cret"_s};
    // The credential expires at the clock's present moment, so validCredential() has to fetch a
    // new token and save it.
    expired.expiresAt = clock.now();
    // Saved directly, before the watching store exists, so the store's count starts at the
    // renewal.
    runCoroutine(credentials->save(expired), 20s);
    const auto store
        = std::make_shared<SaveWatchingStore<ResiStudioCredentialStoring, ResiStudioCredential>>(credentials);
    ResiStudioAccount account(store, budgets, transport);
    // The account takes up the stored sign-in while the event loop runs; without this wait the
    // renewal could begin before there is a credential to renew.
    ASSERT_TRUE(processEventsUntil([&] { return account.customerID().has_value(); }, 20s));

    // Set after the first load, so the delay of 500 ms falls on the renewal's save and not on the
    // setup.
    store->beforeSave = [relay] { relay->hold(500ms); };
    const auto renewing = startCoroutine(endingAnyway(account.validCredential()));
    // The sign-out must not start until the save has begun; started earlier, it could remove the
    // item before there was a save to compete with.
    ASSERT_TRUE(processEventsUntil([&] { return store->saves == 1; }, 20s));
    const auto signingOut = startCoroutine(account.signOut());
    // Both have to end before the keychain is examined, or a late write by the renewal could go
    // unnoticed. How the renewal itself ended is not checked.
    ASSERT_TRUE(processEventsUntil([&] { return renewing->done && signingOut->done; }, 20s));
    EXPECT_FALSE(signingOut->error);
    EXPECT_FALSE(account.customerID());

    ResiStudioAccount next(std::make_shared<MacResiCredentials>(keychain, serviceBase), budgets, transport);
    // Asks the keychain itself, so the result does not rest on what either account holds in
    // memory.
    EXPECT_EQ(runCoroutine(credentials->load(), 20s), std::nullopt);
    EXPECT_FALSE(next.customerID());
    // A failed EXPECT does not end the test, so an item that wrongly survived is still cleared
    // from the keyring.
    runCoroutine(credentials->remove(), 20s);
}

} // namespace
