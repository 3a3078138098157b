/*
 * Checks how the key of a timer source is saved, read back and removed through a keychain. The
 * record under a source's id holds the endpoint, the room and the key, and load() gives the key
 * only while endpoint and room still match the source. Most tests use a MemoryKeychain that they
 * can look into, fill by hand and make fail. The last two go through the real Secret Service and
 * are skipped where it cannot be used. runCoroutine() runs each operation to its end, and
 * sharedTimerErrorOf() turns a thrown error into a value to compare.
 */
#include "model/CredentialServiceBase.h"
#include "model/MacTimerCredentials.h"
#include "model/SharedTimerError.h"
#include "model/SharedTimerSource.h"
#include "platform/Json.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/UUIDText.h"

#include "tests/support/HeldBusRelay.h"
#include "tests/support/MemoryKeychain.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SharedTimerErrorOf.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVariant>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace veltrane;
using veltrane::testing::MemoryKeychain;
using veltrane::testing::runCoroutine;
using veltrane::testing::sharedTimerErrorOf;
using namespace Qt::StringLiterals;

namespace {

using Operation = MemoryKeychain::Operation;

URL url(QStringView text)
{
    // The text has to be a valid URL, as the result is dereferenced unchecked.
    return *URL::fromText(text);
}

// Each call draws a new id, so two sources made here share endpoint and room but have separate
// keychain items.
SharedTimerSource stagetimerSource(QString room = u"ROOM-1"_s)
{
    SharedTimerSource source;
    source.id = QUuid::createUuid();
    source.endpoint = url(u"http://192.168.77.2:1234");
    source.provider = SharedTimerProvider::stagetimer;
    source.roomID = std::move(room);
    return source;
}

class MacTimerCredentialsTest : public ::testing::Test {
protected:
    // Worked out from the current source on each call. stored() reads the keychain directly, so a
    // test sees what was written without relying on load().
    QString account() const { return uuidText(source.id); }
    std::optional<QByteArray> stored() const { return keychain->item(MacTimerCredentials::service(), account()); }

    // Declared before the credentials, whose initializer uses it. The test keeps its own share in
    // order to inspect the items and switch failures on.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    MacTimerCredentials credentials {keychain};
    SharedTimerSource source = stagetimerSource();
};

TEST_F(MacTimerCredentialsTest, SavesOneItemPerSourceWithEndpointRoomAndKey)
{
    EXPECT_EQ(MacTimerCredentials::service(), u"org.norbek.veltrane.unbundled.mac.timerSources"_s);
    // A source without an item gives no key, which is not an error.
    EXPECT_EQ(runCoroutine(credentials.load(source)), std::nullopt);

    runCoroutine(credentials.save(u"first"_s, source));
    runCoroutine(credentials.save(u"second"_s, source));

    ASSERT_EQ(keychain->itemCount(), 1);
    // The account is the upper-case UUID text.
    ASSERT_TRUE(stored()) << account().toStdString();
    // Compared as parsed objects, so the order of the fields in the stored bytes does not matter.
    EXPECT_EQ(json::parse(*stored()),
        QJsonObject(
            {{u"endpoint"_s, u"http://192.168.77.2:1234"_s}, {u"room"_s, u"ROOM-1"_s}, {u"key"_s, u"second"_s}}));
    EXPECT_EQ(runCoroutine(credentials.load(source)), u"second"_s);
}

TEST_F(MacTimerCredentialsTest, KeyRulesRefuseWithAuthenticationAndWriteNothing)
{
    struct Case {
        const char *name;
        QString key;
        bool accepted;
    };
    // The limit counts UTF-8 bytes. A euro sign takes three, so 1,365 of them make 4,095 and pass,
    // while 1,366 make 4,098 and fail. A check on the QString's size would let both through.
    const std::vector<Case> cases {
        {"4,095 bytes", QString(4095, u'k'), true},
        {"4,095 bytes in 1,365 three-byte characters", QString(1365, u'\u20AC'), true},
        {"4,096 bytes", QString(4096, u'k'), false},
        {"4,098 bytes in only 1,366 characters", QString(1366, u'\u20AC'), false},
        {"empty", QString(), false},
        {"line feed", u"abc\ndef"_s, false},
        {"carriage return", u"abc\rdef"_s, false},
        {"trailing line feed", u"abc\n"_s, false},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Every row starts from a known key, so a refused save that overwrote or cleared the item
        // would show in the load below.
        runCoroutine(credentials.save(u"previous"_s, source));

        const auto error = sharedTimerErrorOf([&] { runCoroutine(credentials.save(testCase.key, source)); });

        if (testCase.accepted) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(runCoroutine(credentials.load(source)), testCase.key);
        } else {
            EXPECT_EQ(error, SharedTimerError::authentication);
            EXPECT_EQ(runCoroutine(credentials.load(source)), u"previous"_s);
            // Nor is an item created for a source that had none.
            const SharedTimerSource fresh = stagetimerSource();
            EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.save(testCase.key, fresh)); }),
                SharedTimerError::authentication);
            // The one item is that of the first source, so the refused save for the fresh one left
            // nothing behind.
            EXPECT_EQ(keychain->itemCount(), 1);
        }
    }
}

// The room is what pads the record here: it is the one field whose length the store leaves to
// its callers.
TEST_F(MacTimerCredentialsTest, RecordsOfFortyThousandBytesAreRefusedBothWays)
{
    source.roomID.clear();
    // The size of the record with an empty room. Each "r" then adds exactly one byte, as it needs
    // no escaping in JSON, so a room of 39999 - baseSize letters gives a record of 39,999 bytes.
    const qsizetype baseSize = json::write(MacTimerCredentials::Secret {source.endpoint, {}, u"key"_s}.toJSON()).size();

    source.roomID = QString(39999 - baseSize, u'r');
    runCoroutine(credentials.save(u"key"_s, source));
    ASSERT_EQ(stored()->size(), 39999);
    EXPECT_EQ(runCoroutine(credentials.load(source)), u"key"_s);

    // One letter more makes 40,000 bytes, the first size that is refused. Endpoint and key stay
    // the same, so baseSize still holds.
    const SharedTimerSource larger = stagetimerSource(QString(40000 - baseSize, u'r'));
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.save(u"key"_s, larger)); }), SharedTimerError::storage);
    EXPECT_EQ(keychain->item(MacTimerCredentials::service(), uuidText(larger.id)), std::nullopt);

    // The same size written by something else, with a record that would otherwise match.
    QByteArray foreign = json::write(MacTimerCredentials::Secret {larger.endpoint, larger.roomID, u"key"_s}.toJSON());
    // Makes sure that the foreign record sits exactly on the limit, or the refusal below would
    // prove nothing about it.
    ASSERT_EQ(foreign.size(), 40000);
    keychain->setItem(MacTimerCredentials::service(), uuidText(larger.id), foreign);
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.load(larger)); }), SharedTimerError::storage);
}

TEST_F(MacTimerCredentialsTest, ChangedEndpointOrRoomGivesNoneAndKeepsTheItem)
{
    runCoroutine(credentials.save(u"secret"_s, source));
    // Both texts read the same. The first writes each accented letter as one code unit and has 9,
    // the second writes a plain letter and a combining accent and has 11.
    const QString precomposed = u"Salle \u00E9t\u00E9"_s;
    const QString decomposed = u"Salle e\u0301te\u0301"_s;

    struct Case {
        const char *name;
        std::function<void(SharedTimerSource &)> change;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases {
        {"unchanged", [](SharedTimerSource &) {}, u"secret"_s},
        {"name changed", [](SharedTimerSource &s) { s.name = u"Other"_s; }, u"secret"_s},
        {"port changed", [](SharedTimerSource &s) { s.endpoint = url(u"http://192.168.77.2:1235"); }, std::nullopt},
        {"host changed", [](SharedTimerSource &s) { s.endpoint = url(u"http://192.168.77.3:1234"); }, std::nullopt},
        {"room changed", [](SharedTimerSource &s) { s.roomID = u"ROOM-2"_s; }, std::nullopt},
        {"room case changed", [](SharedTimerSource &s) { s.roomID = u"room-1"_s; }, std::nullopt},
        {"room cleared", [](SharedTimerSource &s) { s.roomID.clear(); }, std::nullopt},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The copy keeps the id and so finds the same item. Only the comparison of endpoint and
        // room decides whether the key comes back. The name is not part of the record, so changing
        // it does no harm.
        SharedTimerSource edited = source;
        testCase.change(edited);
        EXPECT_EQ(runCoroutine(credentials.load(edited)), testCase.expected);
        // A mismatch hides the key but does not delete it: the next row still finds the item.
        EXPECT_TRUE(stored());
    }

    // Room text compares as the user sees it, not by code units.
    source.roomID = precomposed;
    runCoroutine(credentials.save(u"accented"_s, source));
    SharedTimerSource sameRoom = source;
    sameRoom.roomID = decomposed;
    EXPECT_EQ(runCoroutine(credentials.load(sameRoom)), u"accented"_s);
}

TEST_F(MacTimerCredentialsTest, UndecodableItemsPassTheDecodingErrorOn)
{
    // One text that is not JSON at all, one record whose endpoint is not a URL, and one without
    // its key.
    for (const QByteArray &data : {QByteArray("not json"), QByteArray(R"({"endpoint":"no url","room":"","key":"k"})"),
             QByteArray(R"({"endpoint":"http://192.168.77.2:1234","room":"ROOM-1"})")}) {
        SCOPED_TRACE(data.toStdString());
        keychain->setItem(MacTimerCredentials::service(), account(), data);
        // These come out as the JSON error itself, not as SharedTimerError::storage, so a caller
        // of load() has two kinds of exception to expect.
        EXPECT_THROW(runCoroutine(credentials.load(source)), json::DecodingError);
    }
}

TEST_F(MacTimerCredentialsTest, KeychainFailuresAreStorageAndChangeNothing)
{
    runCoroutine(credentials.save(u"kept"_s, source));
    // This source has no item, so saving for it would normally find nothing to update and go on to
    // add one.
    const SharedTimerSource other = stagetimerSource();

    // Each failure is switched off again before the next is switched on, so each refusal can come
    // only from the operation named last.
    keychain->setFailing(Operation::copy, true);
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.load(source)); }), SharedTimerError::storage);
    keychain->setFailing(Operation::copy, false);

    keychain->setFailing(Operation::update, true);
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.save(u"new"_s, source)); }), SharedTimerError::storage);
    // An update failure that is not "not found" never falls through to an add.
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.save(u"new"_s, other)); }), SharedTimerError::storage);
    keychain->setFailing(Operation::update, false);

    // Updating works again and finds no item for this source, so the save gets as far as the
    // failing add.
    keychain->setFailing(Operation::add, true);
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.save(u"new"_s, other)); }), SharedTimerError::storage);
    keychain->setFailing(Operation::add, false);

    keychain->setFailing(Operation::remove, true);
    EXPECT_EQ(sharedTimerErrorOf([&] { runCoroutine(credentials.remove(source.id)); }), SharedTimerError::storage);
    keychain->setFailing(Operation::remove, false);

    // None of the failed calls added, changed or removed anything: the one item still holds the
    // first key.
    EXPECT_EQ(keychain->itemCount(), 1);
    EXPECT_EQ(runCoroutine(credentials.load(source)), u"kept"_s);
}

TEST_F(MacTimerCredentialsTest, RemoveDeletesOnlyThatSourceAndMissingItemsAreFine)
{
    const SharedTimerSource other = stagetimerSource();
    runCoroutine(credentials.save(u"one"_s, source));
    runCoroutine(credentials.save(u"two"_s, other));

    runCoroutine(credentials.remove(source.id));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(runCoroutine(credentials.load(source)), std::nullopt);
    EXPECT_EQ(runCoroutine(credentials.load(other)), u"two"_s);

    // Covers an item that was already removed and an id that never had one.
    EXPECT_NO_THROW(runCoroutine(credentials.remove(source.id)));
    EXPECT_NO_THROW(runCoroutine(credentials.remove(QUuid::createUuid())));
}

TEST(CredentialServiceBaseTest, TheApplicationIDOrUnbundledFixedOnceRead)
{
    // The overload with an argument shows the rule by itself. The one without reads the running
    // application's id and keeps what it found.
    EXPECT_EQ(credentialServiceBase(u"org.norbek.veltrane"_s), u"org.norbek.veltrane"_s);
    EXPECT_EQ(credentialServiceBase(QString()), u"org.norbek.veltrane.unbundled"_s);

    // The test executables set no application id.
    const QString base = credentialServiceBase();
    EXPECT_EQ(base, u"org.norbek.veltrane.unbundled"_s);
    // One set later does not move the items of a running process.
    QCoreApplication::instance()->setProperty("desktopFileName", u"org.example.other"_s);
    EXPECT_EQ(credentialServiceBase(), base);
    // Cleared again, so that tests that run later do not see the other id.
    QCoreApplication::instance()->setProperty("desktopFileName", QVariant());
}

// A Secret Service that answers late (a slow daemon, an unlock prompt) holds up only the calls
// that wait for it: a timer on the main thread keeps firing while a source's key is saved and
// read, and both results arrive. libsecret keeps the first session bus it reaches for the whole
// process, so this test puts the relay in front of the bus before any other keychain use here
// (it fails, rather than passing idly, if it runs after one).
TEST(MacTimerCredentialsSlowKeyringTest, ASlowSecretServiceLeavesTheMainThreadRunning)
{
    using namespace std::chrono_literals;
    QString whyNot;
    veltrane::testing::HeldBusRelay *const relay = veltrane::testing::HeldBusRelay::sessionKeyring(whyNot);
    // A null relay means that this session cannot be used for the test, and whyNot then holds the
    // reason.
    if (!relay)
        GTEST_SKIP() << whyNot.toStdString();
    MacTimerCredentials credentials(std::make_shared<SecretServiceKeychain>());
    const SharedTimerSource source = stagetimerSource();
    // The stand-in's delay: the only real time this test waits.
    constexpr auto delay = 3s;

    // The 20 seconds allowed to the coroutine are far above the 3 that the answer is held, so a
    // slow reply is not mistaken for one that never comes.
    relay->expectMainThreadRunsWhileHeld(delay, [&] { runCoroutine(credentials.save(u"slow key"_s, source), 20s); });
    std::optional<QString> loaded;
    relay->expectMainThreadRunsWhileHeld(delay, [&] { loaded = runCoroutine(credentials.load(source), 20s); });
    EXPECT_EQ(loaded, u"slow key"_s);
    // Takes the key out again, as this keyring is not a MemoryKeychain that vanishes with the
    // test.
    runCoroutine(credentials.remove(source.id), 20s);
}

// The same store over the session's real Secret Service (a throw-away keyring inside
// tests/run-in-netns.sh).
TEST(MacTimerCredentialsKeyringTest, SavesLoadsAndRemovesThroughTheSecretService)
{
    if (const std::optional<QString> reason = runCoroutine(SecretServiceKeychain::unavailableReason()))
        GTEST_SKIP() << "No Secret Service is reachable: " << reason->toStdString();
    MacTimerCredentials credentials(std::make_shared<SecretServiceKeychain>());
    SharedTimerSource source = stagetimerSource();
    // Close to the limit and not plain ASCII: the four characters in front take 5 bytes, so the
    // key has 4,005, and 4,006 with the "2" added below.
    const QString key = u"k\u00E9y "_s + QString(4000, u'x');

    runCoroutine(credentials.save(key, source));
    // The longer key has to replace the first one, which the load below shows.
    runCoroutine(credentials.save(key + u'2', source));
    EXPECT_EQ(runCoroutine(credentials.load(source)), key + u'2');
    // Same id, other room: the item is found but its key is not handed out.
    SharedTimerSource moved = source;
    moved.roomID = u"ROOM-2"_s;
    EXPECT_EQ(runCoroutine(credentials.load(moved)), std::nullopt);

    runCoroutine(credentials.remove(source.id));
    EXPECT_EQ(runCoroutine(credentials.load(source)), std::nullopt);
    EXPECT_NO_THROW(runCoroutine(credentials.remove(source.id)));
}

} // namespace
