#include "platform/Cancellation.h"
#include "platform/SecretServiceKeychain.h"
#include "tests/support/MemoryKeychain.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"

#include "tests/support/QtPrinters.h"

#include <QUuid>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace veltrane;
using veltrane::testing::MemoryKeychain;
using veltrane::testing::runCoroutine;
using namespace Qt::StringLiterals;

namespace {

struct MemoryBackend {
    static std::optional<QString> unavailableReason() { return std::nullopt; }
    static std::unique_ptr<Keychain> make() { return std::make_unique<MemoryKeychain>(); }
};

// The session's real Secret Service: inside tests/run-in-netns.sh a throw-away gnome-keyring.
struct SecretServiceBackend {
    static std::optional<QString> unavailableReason()
    {
        return runCoroutine(SecretServiceKeychain::unavailableReason());
    }
    static std::unique_ptr<Keychain> make() { return std::make_unique<SecretServiceKeychain>(); }
};

template <typename Backend> class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<QString> reason = Backend::unavailableReason())
            GTEST_SKIP() << "No Secret Service is reachable: " << reason->toStdString();
        keychain = Backend::make();
    }

    void TearDown() override
    {
        if (!keychain)
            return;
        for (const auto &[service, account] : used)
            runCoroutine(keychain->remove(service, account));
    }

    // Services unique to this test, so runs never meet each other's items; removed afterwards.
    QString service(int index = 0) { return u"org.norbek.veltrane.tests.%1.%2"_s.arg(prefix).arg(index); }

    std::pair<QString, QString> item(int serviceIndex, const QString &account)
    {
        used.emplace_back(service(serviceIndex), account);
        return used.back();
    }

    QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::vector<std::pair<QString, QString>> used;
    std::unique_ptr<Keychain> keychain;
};

using Backends = ::testing::Types<MemoryBackend, SecretServiceBackend>;
TYPED_TEST_SUITE(KeychainTest, Backends);

QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

TYPED_TEST(KeychainTest, MissingItemIsNotFoundForEveryOperationButAdd)
{
    const auto [service, account] = this->item(0, u"missing"_s);
    EXPECT_EQ(runCoroutine(this->keychain->copy(service, account)).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(runCoroutine(this->keychain->update(service, account, "x")), KeychainStatus::itemNotFound);
    // The update created nothing.
    EXPECT_EQ(runCoroutine(this->keychain->copy(service, account)).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(runCoroutine(this->keychain->remove(service, account)), KeychainStatus::itemNotFound);
}

TYPED_TEST(KeychainTest, BytesComeBackExactly)
{
    const std::vector<std::pair<QString, QByteArray>> cases {
        {u"empty"_s, QByteArray()},
        {u"every byte value, NUL and invalid UTF-8 included"_s, everyByteValue()},
        {u"JSON text"_s, R"({"key":"s\u00e9cret","room":"A"})"},
        {u"40,000 bytes"_s, everyByteValue().repeated(157).left(40000)},
    };
    for (const auto &[account, data] : cases) {
        SCOPED_TRACE(account.toStdString());
        const auto [service, itemAccount] = this->item(0, account);
        ASSERT_EQ(runCoroutine(this->keychain->add(service, itemAccount, data)), KeychainStatus::success);
        const KeychainCopyResult result = runCoroutine(this->keychain->copy(service, itemAccount));
        EXPECT_EQ(result.status, KeychainStatus::success);
        EXPECT_EQ(result.data, data);
    }
}

TYPED_TEST(KeychainTest, UpdateReplacesInPlaceAndAddNeverReplaces)
{
    const auto [service, account] = this->item(0, u"A1B2"_s);
    ASSERT_EQ(runCoroutine(this->keychain->add(service, account, "first")), KeychainStatus::success);
    EXPECT_EQ(runCoroutine(this->keychain->add(service, account, "second")), KeychainStatus::failure);
    EXPECT_EQ(runCoroutine(this->keychain->copy(service, account)).data, "first");

    EXPECT_EQ(runCoroutine(this->keychain->update(service, account, "third")), KeychainStatus::success);
    EXPECT_EQ(runCoroutine(this->keychain->copy(service, account)).data, "third");

    // One item, not two: a single remove leaves nothing behind.
    EXPECT_EQ(runCoroutine(this->keychain->remove(service, account)), KeychainStatus::success);
    EXPECT_EQ(runCoroutine(this->keychain->copy(service, account)).status, KeychainStatus::itemNotFound);
}

TYPED_TEST(KeychainTest, ServicesAndAccountsAddressSeparateItems)
{
    const std::vector<std::pair<QString, QString>> items {this->item(0, u"one"_s), this->item(0, u"two"_s),
        this->item(1, u"one"_s),
        // Names that a careless query built from text would confuse.
        this->item(1, u"one*"_s), this->item(1, u""_s)};
    for (const auto &[service, account] : items)
        ASSERT_EQ(runCoroutine(this->keychain->add(service, account, (service + u'|' + account).toUtf8())),
            KeychainStatus::success);

    ASSERT_EQ(runCoroutine(this->keychain->remove(items[0].first, items[0].second)), KeychainStatus::success);
    ASSERT_EQ(
        runCoroutine(this->keychain->update(items[1].first, items[1].second, "changed")), KeychainStatus::success);

    EXPECT_EQ(runCoroutine(this->keychain->copy(items[0].first, items[0].second)).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(runCoroutine(this->keychain->copy(items[1].first, items[1].second)).data, "changed");
    for (std::size_t index = 2; index < items.size(); ++index) {
        const auto &[service, account] = items[index];
        const KeychainCopyResult result = runCoroutine(this->keychain->copy(service, account));
        EXPECT_EQ(result.status, KeychainStatus::success) << index;
        EXPECT_EQ(result.data, (service + u'|' + account).toUtf8()) << index;
    }
}

// No plaintext fallback: without a Secret Service, every operation fails. Runs only where none
// answers (VELTRANE_TEST_KEYRING=0 tests/run-in-netns.sh ...).
TEST(SecretServiceKeychainTest, FailsWhenNoSecretServiceAnswers)
{
    if (!runCoroutine(SecretServiceKeychain::unavailableReason()))
        GTEST_SKIP() << "A Secret Service is reachable";
    SecretServiceKeychain keychain;
    const QString service = u"org.norbek.veltrane.tests.unreachable"_s;
    EXPECT_EQ(runCoroutine(keychain.copy(service, u"a"_s)).status, KeychainStatus::failure);
    EXPECT_EQ(runCoroutine(keychain.add(service, u"a"_s, "x")), KeychainStatus::failure);
    EXPECT_EQ(runCoroutine(keychain.update(service, u"a"_s, "x")), KeychainStatus::failure);
    EXPECT_EQ(runCoroutine(keychain.remove(service, u"a"_s)), KeychainStatus::failure);
}

} // namespace

// libsecret is loaded by the first call. Where it cannot be (no such file, or a library without
// its calls), the keychain answers as it does when no Secret Service answers: every operation
// fails and the reason is the same text. Calls made while the load runs all get the answer.
TEST(SecretServiceKeychainTest, FailsAsWithoutAServiceWhenTheLibraryCannotBeLoaded)
{
    const QString service = u"org.norbek.veltrane.tests.nolibrary"_s;
    for (const QString &library : {u"libveltrane-tests-no-such-library.so.0"_s, u"libglib-2.0.so.0"_s}) {
        SCOPED_TRACE(library.toStdString());
        SecretServiceKeychain keychain(library);
        auto first = veltrane::testing::startCoroutine(keychain.copy(service, u"a"_s));
        auto second = veltrane::testing::startCoroutine(keychain.remove(service, u"a"_s));
        EXPECT_EQ(runCoroutine(SecretServiceKeychain::unavailableReason(library)),
            u"No Secret Service answered on the session bus."_s);
        veltrane::testing::processEventsUntil([&] { return first->done && second->done; });
        ASSERT_TRUE(first->done && second->done);
        EXPECT_EQ(first->result->status, KeychainStatus::failure);
        EXPECT_EQ(*second->result, KeychainStatus::failure);
        EXPECT_EQ(runCoroutine(keychain.add(service, u"a"_s, "x")), KeychainStatus::failure);
        EXPECT_EQ(runCoroutine(keychain.update(service, u"a"_s, "x")), KeychainStatus::failure);
    }
}

// A keychain destroyed while its first call waits for the library ends that call as cancelled.
TEST(SecretServiceKeychainTest, CancelsACallWaitingForTheLibraryWhenDestroyed)
{
    auto keychain = std::make_unique<SecretServiceKeychain>(u"libveltrane-tests-destroyed-while-loading.so.0"_s);
    QCoro::Task<KeychainCopyResult> copying = keychain->copy(u"org.norbek.veltrane.tests.gone"_s, u"a"_s);
    keychain.reset();
    EXPECT_THROW(runCoroutine(std::move(copying)), Cancelled);
}
