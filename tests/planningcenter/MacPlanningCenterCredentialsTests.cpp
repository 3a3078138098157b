/*
 * Checks that a sign-in credential is kept as one JSON item in a keychain, replaced in place,
 * limited in size and gone after a removal. The first tests use a keychain in memory; the later
 * ones go through the session's Secret Service and skip themselves when the environment does not
 * suit them. Between these, two tests delay the service's answers to see how an account restores,
 * saves and signs out meanwhile. Coroutines are either run to their end or started side by side
 * where an overlap is the point. The test that restores from a slow service has to be the first to
 * reach the real keychain.
 */
#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"

#include "model/CredentialServiceBase.h"
#include "planningcenter/MacPlanningCenterCredentials.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterAuthorization.h"
#include "platform/Json.h"
#include "platform/SecretServiceKeychain.h"
#include "tests/support/FakePlanningCenterTransport.h"
#include "tests/support/HeldBusRelay.h"
#include "tests/support/MemoryKeychain.h"
#include "tests/support/SaveWatchingStore.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <QEventLoop>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace veltrane;
using veltrane::testing::MemoryKeychain;
using veltrane::testing::runCoroutine;
using veltrane::testing::sharedTimerErrorOf;
using namespace Qt::Literals::StringLiterals;

namespace {

// A complete sign-in, already bound to an organization. Only the access token varies, which lets a
// test tell two saves apart or stretch the item to an exact size.
PlanningCenterCredential credential(QString accessToken = u"access"_s)
{
    return PlanningCenterCredential {
        .clientID = u"client"_s,
        .accessToken = std::move(accessToken),
        .refreshToken = u"refresh"_s,
        .expiresAt = Date::fromReferenceSeconds(800'000'000),
        .organizationID = u"12345"_s,
        .organizationName = u"Grace Chapel"_s,
    };
}

// Members are initialised in the order they are declared, so `keychain` has to stay above
// `credentials`, which is built from it.
class MacPlanningCenterCredentialsTest : public ::testing::Test {
protected:
    // Reads the raw bytes straight from the keychain, past the class under test, so what was
    // written can be checked apart from how it is loaded.
    std::optional<QByteArray> stored() const { return keychain->item(service, u"current"_s); }

    const QString service = u"org.norbek.veltrane.unbundled.mac.planningcenter"_s;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    MacPlanningCenterCredentials credentials {keychain};
};

TEST_F(MacPlanningCenterCredentialsTest, OneItemUnderTheUnbundledServiceReplacedInPlace)
{
    EXPECT_EQ(credentials.item().service(), service);
    EXPECT_EQ(credentials.item().account(), u"current"_s);
    EXPECT_EQ(runCoroutine(credentials.load()), std::nullopt);
    // Removing when nothing is stored is not an error, so a sign-out needs no check beforehand.
    EXPECT_NO_THROW(runCoroutine(credentials.remove()));

    runCoroutine(credentials.save(credential(u"first"_s)));
    runCoroutine(credentials.save(credential(u"second"_s)));

    EXPECT_EQ(keychain->itemCount(), 1);
    ASSERT_TRUE(stored());
    // Both sides are compared as parsed JSON, so the order of the keys in the stored text does not
    // matter.
    EXPECT_EQ(json::parse(*stored()), credential(u"second"_s).toJSON());
    EXPECT_EQ(runCoroutine(credentials.load()), credential(u"second"_s));

    runCoroutine(credentials.remove());
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_EQ(runCoroutine(credentials.load()), std::nullopt);
}

TEST_F(MacPlanningCenterCredentialsTest, ItemsOfFortyThousandBytesAreRefusedOnSaveAndOnLoad)
{
    // The size with an empty token is what the other fields and the JSON syntax take up. Each "a"
    // then adds one byte: were the base 200 bytes, 39,799 letters would give 39,999, the largest
    // size accepted, and one more letter the first size refused.
    const qsizetype baseSize = json::write(credential(QString()).toJSON()).size();
    const PlanningCenterCredential fits = credential(QString(39999 - baseSize, u'a'));
    const PlanningCenterCredential tooLarge = credential(QString(40000 - baseSize, u'a'));

    runCoroutine(credentials.save(fits));
    ASSERT_EQ(stored()->size(), 39999);
    EXPECT_EQ(runCoroutine(credentials.load()), fits);

    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.save(tooLarge)); }), SharedTimerError::storage);
    // A refused save leaves the earlier item untouched.
    EXPECT_EQ(runCoroutine(credentials.load()), fits);

    // The same size written by something else.
    keychain->setItem(service, u"current"_s, json::write(tooLarge.toJSON()));
    // The item was put in around the credentials' own check, so the refusal below comes from the
    // load alone.
    ASSERT_EQ(stored()->size(), 40000);
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.load()); }), SharedTimerError::storage);
}

// The account waits on a slow Secret Service (a slow daemon, an unlock prompt) without holding up
// the main thread: the saved sign-in reaches a new account later, told by `changed`, and a
// sign-out ends once the keychain answers. Comes before every other keychain use of this
// executable: libsecret keeps the first session bus it reaches for the whole process.
TEST(MacPlanningCenterCredentialsSlowKeyringTest, TheAccountRestoresAndSignsOutWhileTheMainThreadRuns)
{
    using namespace std::chrono_literals;
    QString whyNot;
    veltrane::testing::HeldBusRelay *const relay = veltrane::testing::HeldBusRelay::sessionKeyring(whyNot);
    if (!relay)
        GTEST_SKIP() << whyNot.toStdString();
    const auto credentials = std::make_shared<MacPlanningCenterCredentials>(std::make_shared<SecretServiceKeychain>());
    // Saved before the relay holds anything back, so this write is not slowed. The 20 seconds are
    // only an upper bound for the wait.
    runCoroutine(credentials->save(credential()), 20s);
    veltrane::testing::VirtualClock clock;
    const auto transport = std::make_shared<veltrane::testing::FakePlanningCenterTransport>(clock);
    // The stand-in's delay: the only real time this test waits.
    constexpr auto delay = 3s;

    std::unique_ptr<PlanningCenterAccount> account;
    relay->expectMainThreadRunsWhileHeld(delay, [&] {
        account = std::make_unique<PlanningCenterAccount>(
            PlanningCenterOAuthConfiguration {u"client"_s}, credentials, transport, clock);
        // The constructor returns while the keychain's answer is still held back, so a new account
        // begins signed out even though a sign-in is stored.
        EXPECT_FALSE(account->signedIn());
        QEventLoop arrived;
        QObject::connect(account.get(), &PlanningCenterAccount::changed, &arrived, &QEventLoop::quit);
        // Ends the loop if `changed` never comes. The test then fails at the signedIn check below
        // instead of hanging.
        QTimer::singleShot(20s, &arrived, &QEventLoop::quit);
        arrived.exec();
    });
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(account->organizationName(), u"Grace Chapel"_s);

    relay->expectMainThreadRunsWhileHeld(delay, [&] { runCoroutine(account->signOut(), 20s); });
    EXPECT_FALSE(account->signedIn());
    // Asks the keychain itself, since the account could report being signed out while the item was
    // still there.
    EXPECT_EQ(runCoroutine(credentials->load(), 20s), std::nullopt);
}

// "Disconnect This Computer" pressed while the account saves its credential: the refreshed one,
// the one bound to its organization, or a sign-in's. The Secret Service's answers are held back
// from the moment the save begins (a slow daemon), so the removal is asked for while the save
// waits. The sign-out lasts: the next start, a new account over the same keychain, finds nothing.
TEST(MacPlanningCenterCredentialsSlowKeyringTest, ADisconnectDuringASaveLasts)
{
    using namespace std::chrono_literals;
    using veltrane::testing::processEventsUntil;
    using veltrane::testing::startCoroutine;
    QString whyNot;
    veltrane::testing::HeldBusRelay *const relay = veltrane::testing::HeldBusRelay::sessionKeyring(whyNot);
    if (!relay)
        GTEST_SKIP() << whyNot.toStdString();
    using Transport = veltrane::testing::FakePlanningCenterTransport;
    using Store = veltrane::testing::SaveWatchingStore<PlanningCenterCredentialStoring, PlanningCenterCredential>;
    // The three ways an account comes to save: renewing an access token, noting the organization,
    // and completing a new sign-in.
    enum class Saving { refresh, binding, signIn };
    const struct {
        const char *name;
        Saving saving;
    } cases[] = {
        {"refresh", Saving::refresh},
        {"organization binding", Saving::binding},
        {"sign-in", Saving::signIn},
    };
    const auto keychain = std::make_shared<SecretServiceKeychain>();
    const PlanningCenterOAuthConfiguration configuration {u"client"_s};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        veltrane::testing::VirtualClock clock;
        const auto transport = std::make_shared<Transport>(clock);
        // A sign-in gets the answer to a code exchange, the other two cases the answer to a
        // refresh.
        transport->route("POST", u"/oauth/token"_s,
            {Transport::fixture(test.saving == Saving::signIn ? u"token-exchange.json"_s : u"token-refresh.json"_s)});
        // A random service name for each case keeps the cases apart from one another, from earlier
        // runs and from any real item in the same keyring.
        const QString serviceBase
            = u"org.norbek.veltrane.tests."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto credentials = std::make_shared<MacPlanningCenterCredentials>(keychain, serviceBase);
        if (test.saving != Saving::signIn) {
            // With 30 seconds left, asking for the access token leads to a refresh and so to a
            // save. With 3600 the token is still good, and the binding is what causes the save.
            PlanningCenterCredential stored = credential();
            // Due for a refresh; not yet bound.
            stored.expiresAt = clock.now() + Duration(test.saving == Saving::refresh ? 30 : 3600);
            if (test.saving == Saving::binding)
                stored.organizationID.reset();
            runCoroutine(credentials->save(stored), 20s);
        }
        // Wraps the real store to count the saves and to run a hook just before each one.
        const auto store = std::make_shared<Store>(credentials);
        PlanningCenterAccount account(configuration, store, transport, clock);
        if (test.saving != Saving::signIn) {
            // The account restores its sign-in asynchronously. Refreshing or binding before that
            // would start from a signed-out account, so the test waits for it first.
            ASSERT_TRUE(processEventsUntil([&] { return account.signedIn(); }, 20s));
        }

        // Set only now, so the preparing save and the restore above run at full speed and the hold
        // begins with the save under test.
        store->beforeSave = [relay] { relay->hold(500ms); };
        const PlanningCenterAuthorization attempt(configuration, u"verifier-1"_s, u"state-1"_s);
        // The lambda is called at once to choose the operation. All its returns must have one
        // type, which endingAnyway provides for the three different calls. The operation may also
        // end in an error, as the sign-out is allowed to cut it short.
        const auto saving = startCoroutine([&] {
            switch (test.saving) {
            case Saving::refresh:
                return veltrane::testing::endingAnyway(account.accessToken());
            case Saving::binding:
                return veltrane::testing::endingAnyway(account.bindOrganization(u"12345"_s, u"Grace Chapel"_s));
            case Saving::signIn:
                break;
            }
            return veltrane::testing::endingAnyway(account.completeSignIn(
                attempt, planningCenterRedirectURI().absoluteString() + u"?code=the-code&state="_s + attempt.state));
        }());
        // Waits until the save has begun. Signing out any earlier would not overlap with it, and
        // the case would prove nothing.
        ASSERT_TRUE(processEventsUntil([&] { return store->saves == 1; }, 20s));
        const auto signingOut = startCoroutine(account.signOut());
        ASSERT_TRUE(processEventsUntil([&] { return saving->done && signingOut->done; }, 20s));
        // Only the sign-out has to succeed. How the interrupted operation ended is deliberately
        // not checked.
        EXPECT_FALSE(signingOut->error);
        EXPECT_FALSE(account.signedIn());

        // A separate credentials object over the same keychain and service name, so nothing the
        // first account remembers can influence the result.
        PlanningCenterAccount next(
            configuration, std::make_shared<MacPlanningCenterCredentials>(keychain, serviceBase), transport, clock);
        EXPECT_EQ(runCoroutine(credentials->load(), 20s), std::nullopt);
        EXPECT_FALSE(next.signedIn());
        // Clears up the keyring in case an expectation above failed and left an item behind.
        runCoroutine(credentials->remove(), 20s);
    }
}

// One round trip through the session's real Secret Service (a throw-away keyring inside
// tests/run-in-netns.sh), once under the unbundled service of this process and once under the
// application id the program sets.
TEST(MacPlanningCenterCredentialsKeyringTest, RoundTripUnderTheServiceOfTheApplicationID)
{
    // An empty optional means the service can be reached; otherwise it holds the reason, which
    // goes into the skip message.
    if (const std::optional<QString> reason = runCoroutine(SecretServiceKeychain::unavailableReason()))
        GTEST_SKIP() << "No Secret Service is reachable: " << reason->toStdString();
    const auto keychain = std::make_shared<SecretServiceKeychain>();
    // Pairs each base with the full service name expected from it: the base followed by
    // ".mac.planningcenter".
    const struct {
        QString base;
        QString service;
    } cases[] = {
        {credentialServiceBase(), u"org.norbek.veltrane.unbundled.mac.planningcenter"_s},
        {credentialServiceBase(u"org.norbek.veltrane"_s), u"org.norbek.veltrane.mac.planningcenter"_s},
    };
    for (const auto &[base, service] : cases) {
        SCOPED_TRACE(service.toStdString());
        MacPlanningCenterCredentials credentials(keychain, base);
        runCoroutine(credentials.save(credential(u"first"_s)));
        runCoroutine(credentials.save(credential(u"second"_s)));

        EXPECT_EQ(runCoroutine(credentials.load()), credential(u"second"_s));
        // Read by the written-out service name rather than through `credentials`, so a wrong name
        // would show even if saving and loading agreed with each other.
        const KeychainCopyResult item = runCoroutine(keychain->copy(service, u"current"_s));
        EXPECT_EQ(item.status, KeychainStatus::success);
        EXPECT_EQ(json::parse(item.data), credential(u"second"_s).toJSON());

        runCoroutine(credentials.remove());
        EXPECT_EQ(runCoroutine(keychain->copy(service, u"current"_s)).status, KeychainStatus::itemNotFound);
        EXPECT_EQ(runCoroutine(credentials.load()), std::nullopt);
    }
}

// No plaintext fallback. Runs only where no Secret Service answers
// (VELTRANE_TEST_KEYRING=0 tests/run-in-netns.sh ...).
TEST(MacPlanningCenterCredentialsKeyringTest, WithoutASecretServiceEveryCallIsStorage)
{
    // The opposite condition to the round trip above, so in a given environment one of the two
    // tests is skipped.
    if (!runCoroutine(SecretServiceKeychain::unavailableReason()))
        GTEST_SKIP() << "A Secret Service is reachable";
    MacPlanningCenterCredentials credentials(std::make_shared<SecretServiceKeychain>());
    // Each operation is tried separately. Loading must fail too rather than report that nothing is
    // stored, which would look like being signed out.
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.load()); }), SharedTimerError::storage);
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.save(credential())); }), SharedTimerError::storage);
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.remove()); }), SharedTimerError::storage);
}

} // namespace
