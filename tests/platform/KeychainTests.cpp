#include "platform/Cancellation.h"
#include "platform/SecretServiceKeychain.h"
#include "tests/support/HeldBusRelay.h"
#include "tests/support/MemoryKeychain.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"

#include "tests/support/QtPrinters.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace veltrane {
// Statuses by name in failure messages.
void PrintTo(KeychainStatus status, std::ostream *out)
{
    constexpr const char *names[] = {"success", "itemNotFound", "failure"};
    *out << names[int(status)];
}
} // namespace veltrane

using namespace veltrane;
using veltrane::testing::MemoryKeychain;
using veltrane::testing::runCoroutine;
using namespace Qt::StringLiterals;

namespace {

// Calls made on one item in one turn, while the Secret Service's answers are held back (a slow
// daemon), end as if each ran alone in the order they were made: a remove made after an update
// or an add is never undone by it, and a second add never replaces the first. Comes before every
// other keychain use of this executable: libsecret keeps the first session bus it reaches.
TEST(SecretServiceKeychainOrderTest, CallsOnOneItemRunInTheOrderTheyWereMade)
{
    using namespace std::chrono_literals;
    QString whyNot;
    veltrane::testing::HeldBusRelay *const relay = veltrane::testing::HeldBusRelay::sessionKeyring(whyNot);
    if (!relay)
        GTEST_SKIP() << whyNot.toStdString();
    enum class Kind { update, add, remove };
    struct Call {
        Kind kind;
        QByteArray data;
        KeychainStatus answer;
    };
    const struct {
        const char *name;
        std::optional<QByteArray> before;
        std::vector<Call> calls;
        std::optional<QByteArray> after;
    } cases[] = {
        {"update, then remove", "old",
            {{Kind::update, "new", KeychainStatus::success}, {Kind::remove, {}, KeychainStatus::success}},
            std::nullopt},
        {"add, then remove", std::nullopt,
            {{Kind::add, "new", KeychainStatus::success}, {Kind::remove, {}, KeychainStatus::success}}, std::nullopt},
        {"remove, then add", "old",
            {{Kind::remove, {}, KeychainStatus::success}, {Kind::add, "new", KeychainStatus::success}}, "new"},
        {"add twice", std::nullopt,
            {{Kind::add, "first", KeychainStatus::success}, {Kind::add, "second", KeychainStatus::failure}}, "first"},
    };
    SecretServiceKeychain keychain;
    const QString service = u"org.norbek.veltrane.tests.order."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const QString account = QString::fromUtf8(test.name);
        if (test.before) {
            ASSERT_EQ(runCoroutine(keychain.add(service, account, *test.before), 20s), KeychainStatus::success);
        }

        relay->hold(300ms);
        std::vector<std::shared_ptr<veltrane::testing::CoroutineOutcome<KeychainStatus>>> outcomes;
        for (const Call &call : test.calls) {
            switch (call.kind) {
            case Kind::update:
                outcomes.push_back(veltrane::testing::startCoroutine(keychain.update(service, account, call.data)));
                break;
            case Kind::add:
                outcomes.push_back(veltrane::testing::startCoroutine(keychain.add(service, account, call.data)));
                break;
            case Kind::remove:
                outcomes.push_back(veltrane::testing::startCoroutine(keychain.remove(service, account)));
                break;
            }
        }
        ASSERT_TRUE(veltrane::testing::processEventsUntil(
            [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o->done; }); }, 20s));
        for (std::size_t index = 0; index < outcomes.size(); ++index)
            EXPECT_EQ(outcomes[index]->result, test.calls[index].answer) << index;
        const KeychainCopyResult left = runCoroutine(keychain.copy(service, account), 20s);
        EXPECT_EQ(left.status, test.after ? KeychainStatus::success : KeychainStatus::itemNotFound);
        EXPECT_EQ(left.data, test.after.value_or(QByteArray()));
        runCoroutine(keychain.remove(service, account), 20s);
    }
}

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

// libsecret answers on the main thread's GLib main context, which only Qt's GLib event dispatcher
// runs. Without it (QT_NO_GLIB=1) every call fails at once, and the log says why once, where it
// used to wait forever. The test runs itself again in a child process with QT_NO_GLIB=1, where
// the keychain is tried.
TEST(SecretServiceKeychainTest, FailsAtOnceWithoutQtsGLibEventLoop)
{
    using namespace std::chrono_literals;
    const QString thisTest = u"SecretServiceKeychainTest.FailsAtOnceWithoutQtsGLibEventLoop"_s;
    if (QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_NO_GLIB"_s, u"1"_s);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter="_s + thisTest});
        ASSERT_TRUE(child.waitForFinished(60'000)) << child.errorString().toStdString();
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }

    static QStringList warnings;
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
              if (type == QtWarningMsg)
                  warnings.append(message);
          });
    const QString service = u"org.norbek.veltrane.tests.noglib"_s;
    // The guard ends a hang as a failure instead of a stuck run.
    const std::optional<QString> reason = runCoroutine(SecretServiceKeychain::unavailableReason(), 5s);
    SecretServiceKeychain keychain;
    const KeychainStatus copied = runCoroutine(keychain.copy(service, u"a"_s), 5s).status;
    const KeychainStatus added = runCoroutine(keychain.add(service, u"a"_s, "x"), 5s);
    const KeychainStatus updated = runCoroutine(keychain.update(service, u"a"_s, "x"), 5s);
    const KeychainStatus removed = runCoroutine(keychain.remove(service, u"a"_s), 5s);
    qInstallMessageHandler(previous);

    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->contains(u"QT_NO_GLIB"_s)) << reason->toStdString();
    EXPECT_EQ(copied, KeychainStatus::failure);
    EXPECT_EQ(added, KeychainStatus::failure);
    EXPECT_EQ(updated, KeychainStatus::failure);
    EXPECT_EQ(removed, KeychainStatus::failure);
    ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings.front().contains(u"QT_NO_GLIB"_s)) << warnings.front().toStdString();
}
