#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"

#include "model/CredentialServiceBase.h"
#include "planningcenter/MacPlanningCenterCredentials.h"
#include "platform/Json.h"
#include "platform/SecretServiceKeychain.h"
#include "tests/support/MemoryKeychain.h"
#include "tests/support/SharedTimerErrorOf.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace veltrane;
using veltrane::testing::MemoryKeychain;
using veltrane::testing::runCoroutine;
using veltrane::testing::sharedTimerErrorOf;
using namespace Qt::Literals::StringLiterals;

namespace {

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

class MacPlanningCenterCredentialsTest : public ::testing::Test {
protected:
    std::optional<QByteArray> stored() const { return keychain->item(service, u"current"_s); }

    const QString service = u"org.norbek.veltrane.unbundled.mac.planningcenter"_s;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    MacPlanningCenterCredentials credentials {keychain};
};

TEST_F(MacPlanningCenterCredentialsTest, OneItemUnderTheUnbundledServiceReplacedInPlace)
{
    EXPECT_EQ(credentials.item().service(), service);
    EXPECT_EQ(credentials.item().account(), u"current"_s);
    EXPECT_EQ(credentials.load(), std::nullopt);
    EXPECT_NO_THROW(credentials.remove());

    credentials.save(credential(u"first"_s));
    credentials.save(credential(u"second"_s));

    EXPECT_EQ(keychain->itemCount(), 1);
    ASSERT_TRUE(stored());
    EXPECT_EQ(json::parse(*stored()), credential(u"second"_s).toJSON());
    EXPECT_EQ(credentials.load(), credential(u"second"_s));

    credentials.remove();
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_EQ(credentials.load(), std::nullopt);
}

TEST_F(MacPlanningCenterCredentialsTest, ItemsOfFortyThousandBytesAreRefusedOnSaveAndOnLoad)
{
    const qsizetype baseSize = json::write(credential(QString()).toJSON()).size();
    const PlanningCenterCredential fits = credential(QString(39999 - baseSize, u'a'));
    const PlanningCenterCredential tooLarge = credential(QString(40000 - baseSize, u'a'));

    credentials.save(fits);
    ASSERT_EQ(stored()->size(), 39999);
    EXPECT_EQ(credentials.load(), fits);

    EXPECT_EQ(sharedTimerErrorOf([&] { credentials.save(tooLarge); }), SharedTimerError::storage);
    EXPECT_EQ(credentials.load(), fits);

    // The same size written by something else.
    keychain->setItem(service, u"current"_s, json::write(tooLarge.toJSON()));
    ASSERT_EQ(stored()->size(), 40000);
    EXPECT_EQ(sharedTimerErrorOf([&] { credentials.load(); }), SharedTimerError::storage);
}

// One round trip through the session's real Secret Service (a throw-away keyring inside
// tests/run-in-netns.sh), once under the unbundled service of this process and once under the
// application id the program sets.
TEST(MacPlanningCenterCredentialsKeyringTest, RoundTripUnderTheServiceOfTheApplicationID)
{
    if (const std::optional<QString> reason = runCoroutine(SecretServiceKeychain::unavailableReason()))
        GTEST_SKIP() << "No Secret Service is reachable: " << reason->toStdString();
    const auto keychain = std::make_shared<SecretServiceKeychain>();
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
        credentials.save(credential(u"first"_s));
        credentials.save(credential(u"second"_s));

        EXPECT_EQ(credentials.load(), credential(u"second"_s));
        const KeychainCopyResult item = runCoroutine(keychain->copy(service, u"current"_s));
        EXPECT_EQ(item.status, KeychainStatus::success);
        EXPECT_EQ(json::parse(item.data), credential(u"second"_s).toJSON());

        credentials.remove();
        EXPECT_EQ(runCoroutine(keychain->copy(service, u"current"_s)).status, KeychainStatus::itemNotFound);
        EXPECT_EQ(credentials.load(), std::nullopt);
    }
}

// No plaintext fallback. Runs only where no Secret Service answers
// (VELTRANE_TEST_KEYRING=0 tests/run-in-netns.sh ...).
TEST(MacPlanningCenterCredentialsKeyringTest, WithoutASecretServiceEveryCallIsStorage)
{
    if (!runCoroutine(SecretServiceKeychain::unavailableReason()))
        GTEST_SKIP() << "A Secret Service is reachable";
    MacPlanningCenterCredentials credentials(std::make_shared<SecretServiceKeychain>());
    EXPECT_EQ(sharedTimerErrorOf([&] { credentials.load(); }), SharedTimerError::storage);
    EXPECT_EQ(sharedTimerErrorOf([&] { credentials.save(credential()); }), SharedTimerError::storage);
    EXPECT_EQ(sharedTimerErrorOf([&] { credentials.remove(); }), SharedTimerError::storage);
}

} // namespace
