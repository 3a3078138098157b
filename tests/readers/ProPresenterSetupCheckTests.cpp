#include "tests/support/QtPrinters.h"

#include "model/SharedTimerError.h"
#include "readers/ProPresenterEndpointCandidates.h"
#include "readers/ProPresenterSetupCheck.h"
#include "tests/readers/ProPresenterStandIn.h"
#include "tests/support/SharedTimerErrorOf.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::StringLiterals;

namespace {

// Turns the endpoints into plain strings, so that one list comparison checks scheme, host, port,
// number and order together.
QStringList texts(const QList<URL> &urls)
{
    QStringList list;
    for (const URL &url : urls)
        list.append(url.absoluteString());
    return list;
}

// Starts with the full stop that closes the sentence before it: "No response on port 50001" plus
// this tail makes the complete line.
const QString noResponseTail
    = u". Enter the API port shown in ProPresenter and check Veltrane\u2019s Local Network access."_s;
const QString addressMessage = u"Enter a private IP or .local address and a valid API port."_s;

} // namespace

TEST(ProPresenterEndpointCandidates, TypedTextsGiveOneOrTwoEndpointsInOrder)
{
    struct Case {
        QString address;
        QString port;
        QStringList expected; // empty: refused with address
    };
    // The port must be digits between optional white space: " \n" counts as nothing typed and
    // "00080" reads as 80, but "+80" is refused although a number parser may accept the sign.
    // 65536 is one past the largest port, and the twenty nines overflow even a 64-bit integer, so
    // neither may wrap round to a usable port.
    const Case cases[] = {
        {u"192.168.77.3"_s, u""_s, {u"http://192.168.77.3:1025"_s, u"http://192.168.77.3:50001"_s}},
        {u"192.168.77.3"_s, u" \n"_s, {u"http://192.168.77.3:1025"_s, u"http://192.168.77.3:50001"_s}},
        {u"192.168.77.3"_s, u"50001"_s, {u"http://192.168.77.3:50001"_s}},
        {u"192.168.77.3"_s, u" 8080 "_s, {u"http://192.168.77.3:8080"_s}},
        {u"192.168.77.3"_s, u"00080"_s, {u"http://192.168.77.3:80"_s}},
        {u"192.168.77.3:1025"_s, u""_s, {u"http://192.168.77.3:1025"_s}},
        {u"192.168.77.3:8000"_s, u""_s, {u"http://192.168.77.3:8000"_s}},
        {u"https://192.168.77.3"_s, u""_s, {u"https://192.168.77.3:1025"_s}},
        {u"Studio-Mac.local"_s, u""_s, {u"http://studio-mac.local:1025"_s, u"http://studio-mac.local:50001"_s}},
        {u"127.0.0.1"_s, u""_s, {u"http://127.0.0.1:1025"_s, u"http://127.0.0.1:50001"_s}},
        {u"192.168.77.3"_s, u"0"_s, {}},
        {u"192.168.77.3"_s, u"65536"_s, {}},
        {u"192.168.77.3"_s, u"12a"_s, {}},
        {u"192.168.77.3"_s, u"+80"_s, {}},
        {u"192.168.77.3"_s, u"99999999999999999999"_s, {}},
        {u"8.8.8.8"_s, u""_s, {}},
        {u""_s, u"1025"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.address + u" / "_s + c.port).toStdString());
        if (c.expected.isEmpty()) {
            EXPECT_EQ(sharedTimerErrorOf([&] { proPresenterEndpointCandidates(c.address, c.port); }),
                SharedTimerError::address)
                << "accepted";
        } else {
            EXPECT_EQ(texts(proPresenterEndpointCandidates(c.address, c.port)), c.expected);
        }
    }
}

namespace {

class ProPresenterSetupCheckTest : public ::testing::Test {
protected:
    // Declared before the check, which is built with it and measures its time limit on it; members
    // are destroyed in reverse order, so the clock also outlives the check.
    VirtualClock clock;
    ProPresenterSetupCheck check {clock};
    // Grows with every successful run, so a test that counts the entries of one run has to clear
    // it first.
    QList<URL> connected;

    void TearDown() override
    {
        // Cancelling comes before the drain, since the callback appends to a member of this
        // fixture. Servers local to the test body are already gone by now, and the drain handles
        // what they left in the queue while the fixture still exists.
        check.cancel();
        drainEvents();
    }

    // Runs one check to its end and returns its line.
    QString run(const QString &address, const QString &port)
    {
        check.check(address, port, [this](URL url) { connected.append(url); });
        // Texts that yield no candidate are answered inside check() itself, so there is no answer
        // to wait for.
        if (!check.isChecking())
            return check.messageText();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns a QString. If the wait runs out, the text is still returned and
        // compared.
        EXPECT_TRUE(processEventsUntil([&] { return !check.isChecking(); }));
        return check.messageText();
    }
};

} // namespace

TEST_F(ProPresenterSetupCheckTest, ResultLinesFollowWhatTheCandidatesAnswer)
{
    struct Case {
        const char *name;
        // Answers of the catalogue on port 1025 and 50001 of 192.168.77.3; 0: nobody listens.
        int first;
        QByteArray firstBody;
        int second;
        QByteArray secondBody;
        QString port;
        QString expected;
        // Empty when no candidate succeeds; then neither the callback nor the cache may hold an
        // endpoint.
        std::optional<int> connectedPort;
    };
    const QByteArray fixture = ProPresenterStandIn::fixture(u"timers.json"_s);
    // A failed first port does not end the check: the second is tried and can still connect. When
    // both answer and both fail, the line shown here is the one for the second answer, while a
    // silent second port leaves the first one's denial standing. The last body repeats one object
    // 129 times, one more than the 128 a reading accepts; chopped(1) drops the comma after the
    // last object so that the array stays valid JSON.
    const Case cases[] = {
        {"nobody answers", 0, {}, 0, {}, QString(), u"No response on ports 1025, 50001"_s + noResponseTail, {}},
        {"nobody on the typed port", 0, {}, 0, {}, u"50001"_s, u"No response on port 50001"_s + noResponseTail, {}},
        {"three timers on the first", 200, fixture, 0, {}, QString(),
            u"Connected on port 1025. 3 named timers found."_s, 1025},
        {"wrong shape, then three timers", 200, R"({"timers": []})", 200, fixture, QString(),
            u"Connected on port 50001. 3 named timers found."_s, 50001},
        {"denied, then silence", 401, "no", 0, {}, QString(), u"The server denied access to its timer readings."_s, {}},
        {"denied, then wrong shape", 403, "no", 200, "{}", QString(),
            u"The server responded, but its ProPresenter timer readings could not be read."_s, {}},
        {"server error", 500, "oops", 0, {}, QString(),
            u"The server responded, but did not return ProPresenter timer readings."_s, {}},
        {"wrong shape, then too many", 200, "{}", 200,
            QByteArray("[")
                + QByteArray(R"({"id": {"uuid": "A", "name": ""}, "allows_overrun": true},)").repeated(129).chopped(1)
                + "]",
            QString(), u"The server responded, but did not return ProPresenter timer readings."_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connected.clear();
        // Built afresh for each row and destroyed at its end, which frees the fixed ports for the
        // next row. An optional left empty means that nothing listens on that port.
        std::optional<ProPresenterStandIn> first;
        std::optional<ProPresenterStandIn> second;
        if (c.first) {
            first.emplace(QHostAddress(u"192.168.77.3"_s), 1025);
            // Only the catalogue is replaced. The current timers keep the fixture body set by the
            // constructor, which is where the three timers of the successful rows come from.
            first->script(ProPresenterStandIn::timersPath, StubHTTPAnswer {c.first, {}, c.firstBody});
        }
        if (c.second) {
            second.emplace(QHostAddress(u"192.168.77.3"_s), 50001);
            second->script(ProPresenterStandIn::timersPath, StubHTTPAnswer {c.second, {}, c.secondBody});
        }
        EXPECT_EQ(run(u"192.168.77.3"_s, c.port), c.expected);
        if (c.connectedPort) {
            ASSERT_EQ(connected.size(), 1);
            EXPECT_EQ(connected[0].port(), c.connectedPort);
            // The cache is asked with the texts as typed, so an empty port text finds the endpoint
            // that answered, even when that was 50001.
            EXPECT_EQ(check.cachedEndpoint(u"192.168.77.3"_s, c.port), connected[0]);
        } else {
            EXPECT_TRUE(connected.isEmpty());
            EXPECT_EQ(check.cachedEndpoint(u"192.168.77.3"_s, c.port), std::nullopt);
        }
    }
}

TEST_F(ProPresenterSetupCheckTest, CountsEveryTimerAndSaysSoWhenThereAreNone)
{
    ProPresenterStandIn standIn(QHostAddress(u"192.168.77.3"_s), 1025);
    standIn.setBody(ProPresenterStandIn::timersPath, "[]");
    standIn.setBody(ProPresenterStandIn::currentPath, "[]");
    EXPECT_EQ(run(u"192.168.77.3"_s, u"1025"_s), u"Connected on port 1025. No named countdowns reported."_s);

    // The catalogue now lists three timers but only one has a current value, so the count is 1: it
    // follows the values and not the definitions. The empty name does not exclude the timer from
    // the "named" count.
    standIn.setBody(ProPresenterStandIn::timersPath, ProPresenterStandIn::fixture(u"timers.json"_s));
    standIn.setBody(ProPresenterStandIn::currentPath,
        R"([{"id": {"uuid": "1B6E2C4A-0F3D-4E5B-9A7C-2D8E1F0A3B4C", "name": ""}, "time": "1:00"}])");
    EXPECT_EQ(run(u"192.168.77.3"_s, u"1025"_s), u"Connected on port 1025. 1 named timer found."_s);
    EXPECT_EQ(standIn.count(ProPresenterStandIn::videoPath), 0) << "the video countdown is not probed";
    // One read for each of the two runs above.
    EXPECT_EQ(standIn.count(ProPresenterStandIn::currentPath), 2);
}

TEST_F(ProPresenterSetupCheckTest, UnusableTextsAnswerAtOnceWithoutTraffic)
{
    // A malformed port and a host that is not local end in the same line.
    EXPECT_EQ(run(u"192.168.77.3"_s, u"+80"_s), addressMessage);
    EXPECT_FALSE(check.isChecking());
    EXPECT_EQ(run(u"example.com"_s, QString()), addressMessage);
}

TEST_F(ProPresenterSetupCheckTest, TheCachedEndpointNeedsExactlyTheSameTextsAndCancelClearsIt)
{
    ProPresenterStandIn standIn(QHostAddress(u"192.168.77.3"_s), 1025);
    run(u"192.168.77.3"_s, u"1025"_s);
    EXPECT_EQ(check.cachedEndpoint(u"192.168.77.3"_s, u"1025"_s), URL::fromText(u"http://192.168.77.3:1025"_s));
    // The cache compares raw texts. "1025 " would lead to the same endpoint, because the port is
    // trimmed when candidates are made, yet it misses here.
    EXPECT_EQ(check.cachedEndpoint(u"192.168.77.3"_s, u"1025 "_s), std::nullopt);
    EXPECT_EQ(check.cachedEndpoint(u"192.168.77.3 "_s, u"1025"_s), std::nullopt);
    check.cancel();
    EXPECT_EQ(check.cachedEndpoint(u"192.168.77.3"_s, u"1025"_s), std::nullopt);
    EXPECT_EQ(check.message(), std::nullopt);
}

TEST_F(ProPresenterSetupCheckTest, ACancelledCheckChangesNothingWhenItsAnswerArrives)
{
    ProPresenterStandIn standIn(QHostAddress(u"192.168.77.3"_s), 1025);
    standIn.script(ProPresenterStandIn::timersPath,
        StubHTTPAnswer::held(StubHTTPAnswer {200, {}, ProPresenterStandIn::fixture(u"timers.json"_s)}));
    int changes = 0;
    // Connected before the check starts, so the final count of 0 covers the start and the cancel
    // as well as the late answer.
    QObject::connect(&check, &ProPresenterSetupCheck::messageChanged, &check, [&] { ++changes; });
    check.check(u"192.168.77.3"_s, u"1025"_s, [this](URL url) { connected.append(url); });
    EXPECT_TRUE(check.isChecking());
    // The cancel must meet a request that has already reached the server; cancelled earlier, there
    // would be no late answer to ignore.
    ASSERT_TRUE(processEventsUntil([&] { return standIn.count(ProPresenterStandIn::timersPath) == 1; }));
    check.cancel();
    standIn.release();
    // Nothing is expected to happen, so there is no condition to wait for; a fixed span gives the
    // released answer time to arrive.
    processEventsFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(check.isChecking());
    EXPECT_EQ(check.message(), std::nullopt);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(connected.isEmpty());
}

TEST_F(ProPresenterSetupCheckTest, LoopbackIsProbedWithoutTheLocalNetworkTest)
{
    ProPresenterStandIn standIn(QHostAddress::LocalHost, 1025);
    EXPECT_EQ(run(u"127.0.0.1"_s, QString()), u"Connected on port 1025. 3 named timers found."_s);
}

TEST_F(ProPresenterSetupCheckTest, AProbeThatHangsEndsWithTheShortTimeOut)
{
    ProPresenterStandIn standIn(QHostAddress(u"192.168.77.3"_s), 50001);
    standIn.script(ProPresenterStandIn::timersPath, StubHTTPAnswer::held());
    standIn.script(ProPresenterStandIn::currentPath, StubHTTPAnswer::held());
    check.check(u"192.168.77.3"_s, u"50001"_s);
    // The catalogue answer is held, yet the request for the current values arrives, so the two go
    // out without waiting for each other. The clock may move only once they are under way.
    ASSERT_TRUE(processEventsUntil([&] { return standIn.count(ProPresenterStandIn::currentPath) == 1; }));
    clock.advance(Duration(1.9));
    drainEvents(); // both answers are held: only the clock could end the check
    EXPECT_TRUE(check.isChecking());
    // 1.9 s and 0.2 s add up to 2.1 s: still checking before the limit, ended after it. The
    // time-out then reads the same as a port where nobody listens.
    clock.advance(Duration(0.2)); // past the 2 s idle limit
    ASSERT_TRUE(processEventsUntil([&] { return !check.isChecking(); }));
    EXPECT_EQ(check.messageText(), u"No response on port 50001"_s + noResponseTail);
}

TEST_F(ProPresenterSetupCheckTest, ASlotThatStartsAnotherCheckOrDeletesTheObjectEndsTheOldRun)
{
    // The form starts a new check whenever the address changes, and may close meanwhile.
    ProPresenterStandIn standIn(QHostAddress(u"192.168.77.3"_s), 1025);
    enum class Slot { restart, destroy };
    for (const Slot slot : {Slot::restart, Slot::destroy}) {
        SCOPED_TRACE(slot == Slot::restart ? "starts another check" : "deletes the object");
        connected.clear();
        // A heap object rather than the fixture's member, since the slot may delete it; the
        // QPointer turns null when that happens.
        QPointer<ProPresenterSetupCheck> owner = new ProPresenterSetupCheck(clock);
        bool ended = false;
        QObject::connect(owner, &ProPresenterSetupCheck::checkingChanged, owner, [&owner, &ended, slot] {
            // The signal also fires when a check starts, which isChecking() filters out. Setting
            // ended before the restart keeps the new check's own signals from starting yet another
            // one.
            if (owner->isChecking() || ended)
                return;
            ended = true;
            if (slot == Slot::restart)
                owner->check(u"192.168.77.3"_s, u"50001"_s);
            else
                delete owner.data();
        });
        owner->check(u"192.168.77.3"_s, u"1025"_s, [this](URL url) { connected.append(url); });
        ASSERT_TRUE(processEventsUntil([&ended] { return ended; }));

        EXPECT_TRUE(connected.isEmpty()) << "the old run called its callback";
        if (slot == Slot::restart) {
            EXPECT_TRUE(owner->isChecking());
            EXPECT_EQ(owner->message(), std::nullopt);
            // The success of the old run must not enter the cache once a newer check has begun.
            EXPECT_EQ(owner->cachedEndpoint(u"192.168.77.3"_s, u"1025"_s), std::nullopt);
            delete owner.data();
        } else {
            EXPECT_TRUE(owner.isNull());
        }
        drainEvents();
    }
}
