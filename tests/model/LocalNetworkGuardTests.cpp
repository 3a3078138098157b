/*
 * Checks which hosts requirePrivateNetworkHost() lets through, and how it ends when a lookup
 * fails, hangs or is cancelled. check() starts the guard inside capture(), which writes the ending
 * as a word into a shared Outcome, and checked() runs the event loop until that has happened.
 * Lookups run on pool threads, while the time-out runs on a VirtualClock that moves only when a
 * test advances it. The two semaphores let a test hold a lookup open and let it go at a chosen
 * moment.
 */
#include "tests/support/QtPrinters.h"

#include "model/LocalNetworkGuard.h"
#include "model/SharedTimerError.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A check that never ends keeps "pending", which matches no expected result.
struct Outcome {
    bool done = false;
    QStringList addresses;
    std::string result = "pending"; // "ok", "address", "connection", "cancelled" or "other"
};

// Records how a guard check (void) or a resolution (its addresses) ended.
template <typename T> QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome> outcome)
{
    // The coroutine holds its own share of the outcome, so an ending that comes after the test has
    // let go still writes to live memory.
    try {
        // A void task has no value to assign, so the two kinds need separate branches, chosen at
        // compile time.
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->addresses = co_await std::move(task);
        outcome->result = "ok";
    } catch (const SharedTimerError &error) {
        // Spelled with Case::, as g++ 12 crashes on `using enum` enumerators inside a template.
        outcome->result = error.code() == SharedTimerError::Case::address ? "address"
            : error.code() == SharedTimerError::Case::connection          ? "connection"
                                                                          : "other";
    } catch (const Cancelled &) {
        outcome->result = "cancelled";
    }
    // Set last, so whoever sees done also finds the result and the addresses in place. An
    // exception of a type not caught above skips this line.
    outcome->done = true;
}

// A resolver with fixed answers; a name it does not know does not resolve. It notes every
// name it is asked and whether it ever ran on the main thread.
struct FixedAnswers {
    // Filled before a check starts and only read by the resolver, which is why it needs no lock,
    // unlike the list of asked names.
    QHash<QString, QStringList> answers;
    std::mutex mutex;
    QStringList asked;
    std::atomic<bool> ranOnMainThread = false;

    AddressResolver resolver()
    {
        // The calling thread is taken to be the main one, so resolver() has to be called from the
        // test itself. The returned function points back to this object, which must outlive its
        // lookups.
        QThread *mainThread = QThread::currentThread();
        return [this, mainThread](const QString &host) {
            if (QThread::currentThread() == mainThread)
                ranOnMainThread = true;
            {
                const std::lock_guard lock(mutex);
                asked.append(host);
            }
            const auto found = answers.constFind(host);
            if (found == answers.cend())
                throw SharedTimerError(SharedTimerError::connection);
            return *found;
        };
    }
};

class LocalNetworkGuardTest : public ::testing::Test {
protected:
    ~LocalNetworkGuardTest() override
    {
        // Resolver threads may still hold pointers into this fixture.
        release.release(100);
        // This wait would not end while a resolver is still blocked in acquire(), so the release
        // has to come first. The events are drained last, once no thread can post another.
        QThreadPool::globalInstance()->waitForDone();
        drainEvents();
    }

    std::shared_ptr<Outcome> check(const QString &url, AddressResolver resolver, CancellationToken token = {})
    {
        auto outcome = std::make_shared<Outcome>();
        // A QCoro task starts running at once and goes on after its Task object is gone, so the
        // returned task can be dropped here. The 10 seconds are time on the virtual clock.
        capture(requirePrivateNetworkHost(
                    *URL::fromText(url), std::move(token), AddressResolution {std::move(resolver), clock, 10s}),
            outcome);
        return outcome;
    }

    std::string checked(const QString &url, AddressResolver resolver)
    {
        auto outcome = check(url, std::move(resolver));
        EXPECT_TRUE(processEventsUntil([&] { return outcome->done; })) << url.toStdString();
        // When the wait above gives up, this is still "pending", so the caller's comparison fails
        // as well.
        return outcome->result;
    }

    VirtualClock clock;
    QSemaphore entered; // a hanging resolver has been called
    QSemaphore release; // lets a hanging resolver answer
};

TEST_F(LocalNetworkGuardTest, NumericHostsAreJudgedWithoutResolvingAnything)
{
    const struct {
        QString url;
        const char *result;
    } cases[] = {
        {u"http://192.168.77.5:1025/"_s, "ok"},
        {u"http://10.77.0.2/"_s, "ok"},
        {u"http://172.31.255.255:80"_s, "ok"},
        {u"http://169.254.10.1/"_s, "ok"},
        {u"http://[fd12:3456::1]:8080/"_s, "ok"},
        {u"http://[fe80::1%25vt0]/"_s, "ok"},
        {u"http://192.168.77.5./"_s, "ok"},
        {u"http://127.0.0.1:1025/"_s, "address"},
        {u"http://[::1]:1025/"_s, "address"},
        {u"http://8.8.8.8/"_s, "address"},
        {u"http://172.32.0.1/"_s, "address"},
        {u"http://[2001:db8::1]/"_s, "address"},
        {u"http://192.168.077.5/"_s, "address"},
        {u"http://example.com/"_s, "address"},
        {u"http://printer/"_s, "address"},
        {u"file:///tmp/timers.json"_s, "address"},
    };
    FixedAnswers fixed;
    for (const auto &c : cases)
        EXPECT_EQ(checked(c.url, fixed.resolver()), c.result) << c.url.toStdString();
    // This covers the rows with example.com and printer too: a name that does not end in .local is
    // refused before any lookup.
    EXPECT_TRUE(fixed.asked.isEmpty());
}

TEST_F(LocalNetworkGuardTest, ALocalNamePassesOnlyWhenEveryAddressItStandsForIsPrivate)
{
    FixedAnswers fixed;
    // One public address among private ones is enough to refuse a name. An empty answer needs a
    // rule of its own, since "every address is private" holds for no addresses at all. other.local
    // stands for an answer that is a name, not a numeric address, and is refused too.
    fixed.answers = {
        {u"studio.local"_s, {u"192.168.77.2"_s}},
        {u"dual.local"_s, {u"192.168.77.2"_s, u"fe80::1%vt0"_s, u"fd00::5"_s, u"192.168.77.2"_s}},
        {u"mixed.local"_s, {u"192.168.77.2"_s, u"8.8.8.8"_s}},
        {u"public6.local"_s, {u"fd00::1"_s, u"2001:db8::1"_s}},
        {u"loopback.local"_s, {u"127.0.0.1"_s}},
        {u"alias.local"_s, {u"other.local"_s}},
        {u"empty.local"_s, {}},
        {u"kiosk.local"_s, {u"192.168.77.2"_s}},
    };
    const struct {
        QString url;
        const char *result;
    } cases[] = {
        {u"http://studio.local:1025/"_s, "ok"},
        {u"http://Studio.LOCAL.:1025/"_s, "ok"},
        {u"http://dual.local/"_s, "ok"},
        {u"http://mixed.local/"_s, "address"},
        {u"http://public6.local/"_s, "address"},
        {u"http://loopback.local/"_s, "address"},
        {u"http://alias.local/"_s, "address"},
        {u"http://empty.local/"_s, "address"},
        {u"http://missing.local/"_s, "connection"},
        // The Kelvin sign is no "k": the name is refused, never resolved as "kiosk.local".
        {u"http://\u212Aiosk.local/"_s, "address"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checked(c.url, fixed.resolver()), c.result) << c.url.toStdString();
    EXPECT_EQ(fixed.asked.count(u"studio.local"_s), 2); // lower-cased and without the trailing dot
    EXPECT_FALSE(fixed.asked.contains(u"kiosk.local"_s));
    // A lookup blocks its thread, and on the main thread that would stop the event loop.
    EXPECT_FALSE(fixed.ranOnMainThread);
}

TEST_F(LocalNetworkGuardTest, AResolverThatHangsIsGivenUpAfterTheTimeOutOrOnCancellation)
{
    // entered is never acquired, so its count is the number of lookups begun so far: 1 after the
    // first check and 2 after the second.
    const AddressResolver hanging = [this](const QString &) {
        entered.release();
        release.acquire();
        return QStringList {u"192.168.77.2"_s};
    };

    auto timedOut = check(u"http://slow.local/"_s, hanging);
    // The clock may move only once the lookup has really begun, or the test would not be about a
    // hanging one.
    ASSERT_TRUE(processEventsUntil([&] { return entered.available() == 1; }));
    // 9.9 seconds stay below the limit of 10, and the next 0.2 make 10.1. The result is read right
    // after that, without running the event loop.
    clock.advance(9.9s);
    EXPECT_FALSE(timedOut->done);
    clock.advance(0.2s);
    EXPECT_EQ(timedOut->result, "connection");

    CancellationSource source;
    auto cancelled = check(u"http://slow.local/"_s, hanging, source.token());
    ASSERT_TRUE(processEventsUntil([&] { return entered.available() == 2; }));
    source.cancel();
    ASSERT_TRUE(processEventsUntil([&] { return cancelled->done; }));
    EXPECT_EQ(cancelled->result, "cancelled");
    drainEvents();
    EXPECT_EQ(clock.pendingSleepers(), 0); // neither time-out is left behind

    // The answers that come late are dropped.
    release.release(2);
    // Both lookups finish before the events are drained, so anything they post has been delivered
    // when the outcomes are read again.
    QThreadPool::globalInstance()->waitForDone();
    drainEvents();
    EXPECT_EQ(timedOut->result, "connection");
    EXPECT_EQ(cancelled->result, "cancelled");
}

TEST_F(LocalNetworkGuardTest, TheSystemResolverWritesNumericAddresses)
{
    auto outcome = std::make_shared<Outcome>();
    // Calls the resolving step directly, because the guard would refuse localhost, which is no
    // .local name. The list is only searched, as the system may give ::1 as well.
    capture(resolveNumericAddresses(u"localhost"_s, {}, AddressResolution {resolveWithSystem, clock, 10s}), outcome);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->result, "ok");
    EXPECT_TRUE(outcome->addresses.contains(u"127.0.0.1"_s)) << outcome->addresses.join(u' ').toStdString();
}

TEST_F(LocalNetworkGuardTest, ALocalNameThatDoesNotResolveFailsWithConnection)
{
    // An unknown name goes out to the configured DNS servers: only where nothing can leave.
    if (qgetenv("VELTRANE_NETNS") != "1")
        GTEST_SKIP() << "needs the test network namespace (tests/run-in-netns.sh)";
    // The name ends in .local, so it gets as far as the lookup, and the failure is "connection"
    // and not "address".
    EXPECT_EQ(checked(u"http://veltrane-no-such-host.local:1025/"_s, resolveWithSystem), "connection");
}

} // namespace
