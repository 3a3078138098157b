#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"

#include "platform/Json.h"
#include "resi/MacResiCredentials.h"
#include "resi/records/ResiStudioError.h"
#include "tests/support/MemoryKeychain.h"

#include <gtest/gtest.h>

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
    std::optional<QByteArray> stored() const { return keychain->item(service, u"current"_s); }

    const QString service = u"org.norbek.veltrane.unbundled.mac.resi"_s;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    MacResiCredentials credentials {keychain};
};

TEST_F(MacResiCredentialsTest, OneItemUnderTheResiServiceLoadedAsStored)
{
    EXPECT_EQ(credentials.item().service(), service);
    EXPECT_EQ(credentials.item().account(), u"current"_s);
    EXPECT_EQ(runCoroutine(credentials.load()), std::nullopt);

    runCoroutine(credentials.save(passwordCredential(u"first"_s)));
    runCoroutine(credentials.save(passwordCredential(u"second"_s)));
    EXPECT_EQ(keychain->itemCount(), 1);
    EXPECT_EQ(runCoroutine(credentials.load()), passwordCredential(u"second"_s));

    // Validation is the account's business on load.
    ResiStudioCredential invalid = passwordCredential(u"has space"_s);
    keychain->setItem(service, u"current"_s, json::write(invalid.toJSON()));
    EXPECT_EQ(runCoroutine(credentials.load()), invalid);

    runCoroutine(credentials.remove());
    EXPECT_EQ(runCoroutine(credentials.load()), std::nullopt);
    EXPECT_NO_THROW(runCoroutine(credentials.remove()));
}

TEST_F(MacResiCredentialsTest, AnInvalidCredentialIsRefusedBeforeTheKeychainAndTheOldOneStays)
{
    const std::vector<std::pair<const char *, std::function<void(ResiStudioCredential &)>>> changes {
        {"empty token", [](ResiStudioCredential &c) { c.token.clear(); }},
        {"token with a line feed", [](ResiStudioCredential &c) { c.token = u"a\nb"_s; }},
        {"refresh cookie with a semicolon", [](ResiStudioCredential &c) { c.refreshCookie = u"a;b"_s; }},
        {"customer not a UUID", [](ResiStudioCredential &c) { c.customerID = u"customer"_s; }},
        {"API client without an expiry",
            [](ResiStudioCredential &c) {
                c.apiClient = ResiStudioAPIClient {u"0f8fad5b-d9cb-469f-a165-70867728950e"_s, u"secret"_s};
            }},
    };
    runCoroutine(credentials.save(passwordCredential(u"old"_s)));
    const std::optional<QByteArray> before = stored();
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        ResiStudioCredential refused = passwordCredential(u"new"_s);
        change(refused);
        // A keychain call would fail with storage: the refusal comes first.
        for (const Operation operation : {Operation::copy, Operation::update, Operation::add, Operation::remove})
            keychain->setFailing(operation, true);

        std::optional<ResiStudioError::Case> error;
        try {
            runCoroutine(credentials.save(refused));
        } catch (const ResiStudioError &thrown) {
            error = thrown.code();
        }

        EXPECT_EQ(error, ResiStudioError::response);
        for (const Operation operation : {Operation::copy, Operation::update, Operation::add, Operation::remove})
            keychain->setFailing(operation, false);
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(runCoroutine(credentials.load()), passwordCredential(u"old"_s));
    }
}

} // namespace
