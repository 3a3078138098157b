// The nearby-source search over fakes: a scripted verifier, a scripted Bonjour network, a fake
// path monitor, a fixed interface list and the virtual clock. Each target verified once, one
// match per identity, host names, the time rules, and what starts, stops and network changes do
// to a running search.
#include "network/TimerSourceDiscovery.h"

#include "network/TimerDiscoveryCandidates.h"
#include "platform/MemorySettingsStore.h"
#include "tests/network/DiscoveryPrinters.h"
#include "tests/network/DiscoveryTestRecords.h"
#include "tests/support/FakeBonjourBrowser.h"
#include "tests/support/FakeNetworkPathMonitor.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/VirtualClock.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace veltrane {

namespace testing {
namespace {

using P = SharedTimerProvider;

// The detail text is the same for every match, so comparing two results comes down to provider,
// endpoint and computer name. The endpoint must parse, as it is dereferenced unchecked.
TimerSourceMatch matchOf(P provider, const QString &endpoint, std::optional<QString> computerName = std::nullopt)
{
    TimerSourceMatch match;
    match.provider = provider;
    match.endpoint = *URL::fromText(endpoint);
    match.detail = u"found"_s;
    match.computerName = std::move(computerName);
    return match;
}

// A verifier the test scripts by endpoint: each answer comes after its delay on the virtual
// clock. Unless told otherwise it ends with none as soon as it is cancelled.
struct FakeVerifier {
    // An endpoint with no script gets a default Answer: no match, after 0.5 s. A batch with
    // nothing scripted therefore takes 0.5 s on the virtual clock.
    struct Answer {
        std::optional<TimerSourceMatch> match;
        Duration delay {0.5};
    };

    explicit FakeVerifier(VirtualClock &clock)
        : clock(clock)
    {
    }

    VirtualClock &clock;
    // The key is the endpoint's text alone. The provider plays no part, so two targets with the
    // same endpoint would get the same answer.
    QHash<QString, Answer> answers;
    // Only the verifier of this search (counting from 1) answers with matches.
    std::optional<int> answeringSearch;
    // Answers even after cancellation, as a late result would arrive.
    bool ignoresCancellation = false;
    // Goes up each time a verifier is made, which also gives that search its number.
    int made = 0;
    // Targets in the order they were asked for, over all searches. Tests read the candidate order
    // and the batch borders from it.
    QList<TimerDiscoveryTarget> verified;
    // The same record split by search: search n is at index n - 1.
    QList<QList<TimerDiscoveryTarget>> verifiedBySearch;
    int inFlight = 0;
    int mostInFlight = 0;
    int cancelled = 0;

    // The returned function makes one verifier for each call. Both lambdas hold the shared
    // pointer, so the fake lives as long as a verifier made from it.
    static std::function<VerifyTarget()> factory(std::shared_ptr<FakeVerifier> self)
    {
        return [self] {
            const int search = ++self->made;
            // The list must exist before the first verification, which writes to it by index.
            self->verifiedBySearch.append(QList<TimerDiscoveryTarget>());
            // The work is in a static coroutine that takes its arguments by value, so they live in
            // its own frame. A coroutine lambda would read its captures from the lambda object,
            // which may be gone when the sleep ends.
            return VerifyTarget([self, search](TimerDiscoveryTarget target, CancellationToken token) {
                return verify(self, search, std::move(target), token);
            });
        };
    }

    // The target is recorded before the first suspension, so a test sees what was asked without
    // moving the clock. The outcome is settled when the coroutine starts, except for
    // answeringSearch, which is read after the delay.
    static QCoro::Task<std::optional<TimerSourceMatch>> verify(
        std::shared_ptr<FakeVerifier> self, int search, TimerDiscoveryTarget target, CancellationToken token)
    {
        self->verified.append(target);
        self->verifiedBySearch[search - 1].append(target);
        // The count goes up first, so the peak includes this verification. Both ways out below
        // lower it again.
        self->mostInFlight = std::max(self->mostInFlight, ++self->inFlight);
        // A copy, so a test may replace the answers while this verification sleeps.
        const Answer answer = self->answers.value(target.endpoint.absoluteString());
        // Chosen apart from the co_await: g++ 12 destroys a ?: temporary inside one twice.
        const CancellationToken sleepToken = self->ignoresCancellation ? CancellationToken() : token;
        try {
            co_await self->clock.sleep(answer.delay, sleepToken);
        } catch (const Cancelled &) {
            // Cancellation ends here with no match and is counted, which lets a test tell
            // cancelled verifications from those that ran out their delay.
            --self->inFlight;
            ++self->cancelled;
            co_return std::nullopt;
        }
        --self->inFlight;
        if (self->answeringSearch && *self->answeringSearch != search)
            co_return std::nullopt;
        co_return answer.match;
    }
};

// The tests share one clock, one settings store and the fakes, and drive the search by moving the
// clock. The discovery is declared last because its environment refers to the members above it.
class TimerSourceDiscoveryTest : public ::testing::Test {
protected:
    VirtualClock clock;
    MemorySettingsStore defaults;
    FakeNetworkPathMonitorFactory monitors;
    FakeBonjourNetwork bonjour;
    // 10.1.2.1/30: one neighbour, 10.1.2.2.
    QList<DiscoveryIPv4Interface> interfaces {interfaceOn("10.1.2.1", "255.255.255.252")};
    std::shared_ptr<FakeVerifier> verifier = std::make_shared<FakeVerifier>(clock);
    std::unique_ptr<TimerSourceDiscovery> discovery;

    void SetUp() override { discovery = makeDiscovery(); }

    void TearDown() override
    {
        // The search goes first and the events it leaves are run while the clock and the fakes
        // still exist.
        discovery.reset();
        drainEvents();
    }

    // Each call gives a new discovery over the same settings and fakes, as after a restart of the
    // program. The interfaces are read through a function, so a test can change them during a
    // discovery's life.
    std::unique_ptr<TimerSourceDiscovery> makeDiscovery()
    {
        return std::make_unique<TimerSourceDiscovery>(TimerSourceDiscovery::Environment {
            .defaults = defaults,
            .clock = clock,
            .interfaces = [this] { return interfaces; },
            .pathMonitors = monitors.factory(),
            .bonjour = bonjour.factory(),
            .makeVerifier = FakeVerifier::factory(verifier),
        });
    }

    // The events are drained so that the first batch has been asked for by the time this returns.
    void start(const QList<SharedTimerSource> &sources = {}, std::optional<int> stagePort = std::nullopt)
    {
        discovery->start(sources, stagePort);
        drainEvents();
    }

    void advance(Duration duration)
    {
        // Moving the clock makes sleeps due. Draining then lets the work that waited on them run
        // on.
        clock.advance(duration);
        drainEvents();
    }

    // Lets a search run to its end (the 6 s minimum and then some).
    void finish()
    {
        advance(7s);
        // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(discovery->completed());
    }

    // Counts path monitors made, which stands for searches started. Take it before and after an
    // action, as it is never reset within a test.
    int starts() const { return monitors.madeCount(); }
};

TEST_F(TimerSourceDiscoveryTest, VerifiesEachTargetOncePublishingOneMatchPerIdentity)
{
    const TimerSourceMatch ontime = matchOf(P::ontime, u"http://10.1.2.2:4001"_s);
    // The answer for port 8000 carries the Ontime match again, so two targets report one identity
    // and only one match may be published.
    verifier->answers = {
        {u"http://10.1.2.2:4001"_s, {ontime, 0.3s}},
        {u"http://10.1.2.2:8000"_s, {ontime, 0.4s}},
        {u"http://10.1.2.2:1025"_s, {matchOf(P::proPresenter, u"http://10.1.2.2:1025"_s), 0.6s}},
    };
    start({sourceAt(P::ontime, u"http://10.1.2.2:4001"_s)});
    EXPECT_TRUE(discovery->searching());
    EXPECT_EQ(verifier->verified.size(), 15) << "the saved source is also a subnet candidate";

    bonjour.publish(u"_proapiv1ws._tcp"_s, {{u"Booth"_s, u"_proapiv1ws._tcp"_s, u"local."_s}});
    // This resolves to a ProPresenter target that the candidate list has already given, so the
    // number of verifications must stay at 15.
    bonjour.answer({u"Booth"_s, u"_proapiv1ws._tcp"_s, u"local."_s}, BonjourResolution {{}, 1025, {u"10.1.2.2"_s}});
    finish();

    const QList<TimerDiscoveryTarget> verified = verifier->verified;
    EXPECT_EQ(QSet<TimerDiscoveryTarget>(verified.begin(), verified.end()).size(), verified.size());
    EXPECT_EQ(verified.size(), 15);
    EXPECT_EQ(discovery->matches(), (QList {ontime, matchOf(P::proPresenter, u"http://10.1.2.2:1025"_s)}));
}

// The first batch fills up before Bonjour answers, so the resolved service can only join the
// second, where it takes the first place.
TEST_F(TimerSourceDiscoveryTest, BonjourTargetsLeadTheNextBatchOfAtMost48)
{
    interfaces = {interfaceOn("10.1.2.1", "255.255.255.0")};
    start();
    EXPECT_EQ(verifier->verified.size(), 48);

    bonjour.publish(u"_veltrane._tcp"_s, {{u"Studio Mac"_s, u"_veltrane._tcp"_s, u"local."_s}});
    bonjour.answer({u"Studio Mac"_s, u"_veltrane._tcp"_s, u"local."_s},
        BonjourResolution {u"studio-mac.local."_s, 48920, {u"10.1.2.77"_s}});
    advance(0.5s);
    ASSERT_EQ(verifier->verified.size(), 96);
    // The host name is used without its closing dot, and the resolved address is kept as the
    // fallback.
    EXPECT_EQ(verifier->verified[48].endpoint.absoluteString(), u"http://studio-mac.local:48920"_s);
    EXPECT_EQ(verifier->verified[48].fallbackEndpoint, URL::fromText(u"http://10.1.2.77:48920"_s));
    // Companion on this machine comes first, then seven targets per host. Hosts .1 to .6 fill
    // places 1 to 42 and .7 starts at 43, so place 48 is its Stagetimer. The Bonjour target has
    // pushed this candidate back by one, not replaced it.
    EXPECT_EQ(verifier->verified[49].endpoint.absoluteString(), u"http://10.1.2.7:3000/v1"_s) << "the list goes on";
    // Still 48 after two batches: the second began only when the first had ended.
    EXPECT_EQ(verifier->mostInFlight, 48);
}

TEST_F(TimerSourceDiscoveryTest, VerifiesEveryCandidateInOrderAcrossBatchesAroundWhatBonjourGave)
{
    interfaces = {interfaceOn("10.1.2.1", "255.255.255.0")};
    const QList<SharedTimerSource> sources {
        sourceAt(P::ontime, u"http://10.1.2.40:4001"_s),
        sourceAt(P::stagetimer, u"http://10.1.2.41:3000/api/v1"_s),
    };
    const QList<TimerDiscoveryTarget> candidates
        = TimerDiscoveryCandidates::all(sources, 50001, interfaces, {1025, 50001});
    // More than ten batches are needed, so that a candidate lost or repeated at a batch border
    // would show.
    ASSERT_GT(candidates.size(), 10 * 48);
    start(sources, 50001);
    ASSERT_EQ(verifier->verified.size(), 48);

    // Resolved during the first batch: a candidate far down the list, taken at the next batch.
    const TimerDiscoveryTarget booth {P::proPresenter, *URL::fromText(u"http://10.1.2.200:1025"_s), std::nullopt};
    const qsizetype later = candidates.indexOf(booth);
    // The booth must lie beyond the first batch. Otherwise it would already be verified and
    // Bonjour would have nothing to bring forward.
    ASSERT_GT(later, 48);
    bonjour.publish(u"_proapiv1ws._tcp"_s, {{u"Booth"_s, u"_proapiv1ws._tcp"_s, u"local."_s}});
    bonjour.answer({u"Booth"_s, u"_proapiv1ws._tcp"_s, u"local."_s}, BonjourResolution {{}, 1025, {u"10.1.2.200"_s}});
    advance(25s);
    ASSERT_TRUE(discovery->completed());

    // The expected order is the first batch, the booth, then the rest of the list with the booth
    // taken out of its old place.
    QList<TimerDiscoveryTarget> expected = candidates.mid(0, 48);
    expected.append(booth);
    expected += candidates.mid(48, later - 48);
    expected += candidates.mid(later + 1);
    EXPECT_EQ(verifier->verified, expected);
}

TEST_F(TimerSourceDiscoveryTest, ALocalNameReachesMatchesAtTheNextPassUnlessTheyHaveAComputerName)
{
    verifier->answers = {
        {u"http://10.1.2.2:4001"_s, {matchOf(P::ontime, u"http://10.1.2.2:4001"_s), 0.5s}},
        {u"http://10.1.2.2:1025"_s, {matchOf(P::proPresenter, u"http://10.1.2.2:1025"_s, u"Booth"_s), 0.5s}},
    };
    start();
    advance(0.5s);
    ASSERT_EQ(discovery->matches().size(), 2);

    bonjour.publish(u"_airplay._tcp"_s, {{u"Booth Mac"_s, u"_airplay._tcp"_s, u"local."_s}});
    // This service gives no target to verify here, only a name for 10.1.2.2. The Ontime match
    // there takes it in lower case and without the closing dot, while the ProPresenter match keeps
    // its own "Booth".
    bonjour.answer({u"Booth Mac"_s, u"_airplay._tcp"_s, u"local."_s},
        BonjourResolution {u"Booth-Mac.local."_s, 7000, {u"10.1.2.2"_s}});
    EXPECT_EQ(discovery->matches()[1].computerName, std::nullopt) << "not before the next pass";
    advance(0.2s);
    EXPECT_EQ(discovery->matches(),
        (QList {matchOf(P::proPresenter, u"http://10.1.2.2:1025"_s, u"Booth"_s),
            matchOf(P::ontime, u"http://10.1.2.2:4001"_s, u"booth-mac.local"_s)}));
}

TEST_F(TimerSourceDiscoveryTest, RunsSixSecondsAtLeastAndWhileResolutionsArePendingUpTo25)
{
    start();
    advance(5.9s);
    EXPECT_TRUE(discovery->searching());
    advance(0.3s);
    EXPECT_FALSE(discovery->searching());
    EXPECT_TRUE(discovery->completed());
    EXPECT_TRUE(bonjour.typesBrowsed().isEmpty()) << "browsing ends with the search";

    start();
    // The service is published but never answered, so its resolution stays pending and holds the
    // search open past 6 s. At 25 s the search gives up and the resolution is ended too.
    bonjour.publish(u"_http._tcp"_s, {{u"Hall Companion"_s, u"_http._tcp"_s, u"local."_s}});
    advance(24.7s);
    EXPECT_TRUE(discovery->searching());
    advance(0.5s);
    EXPECT_TRUE(discovery->completed());
    EXPECT_TRUE(bonjour.resolutionsRunning().isEmpty());

    // The limit is tested before a pass: a batch still verifying runs to its end.
    verifier->answers = {{u"http://10.1.2.2:4001"_s, {matchOf(P::ontime, u"http://10.1.2.2:4001"_s), 30s}}};
    start();
    advance(29.9s);
    EXPECT_TRUE(discovery->searching());
    advance(0.2s);
    EXPECT_TRUE(discovery->completed());
    EXPECT_EQ(discovery->matches().size(), 1);
}

TEST_F(TimerSourceDiscoveryTest, AStartDuringASearchReplacesItAndNothingLateReachesMatches)
{
    verifier->answers = {{u"http://10.1.2.2:4001"_s, {matchOf(P::ontime, u"http://10.1.2.2:4001"_s), 1s}}};
    start();
    advance(0.3s);
    start();
    // All 15 targets fit in one batch and none answers before 0.5 s, so at 0.3 s every one is
    // still in flight.
    EXPECT_EQ(verifier->cancelled, 15) << "the first search's verifications are cancelled";
    EXPECT_TRUE(discovery->searching());

    // The flag is read when a verification begins. The second search's are already asleep with a
    // real token and can still be cancelled, while the third's will sleep on.
    verifier->ignoresCancellation = true;
    // Only the third search can deliver a match, so one that appeared would have to come from the
    // replaced search and not from its successor.
    verifier->answeringSearch = 3;
    start();
    advance(0.5s);
    start();
    // The third search's answer falls due 1 s after its start, which is 0.5 s into this step.
    advance(2s);
    EXPECT_TRUE(discovery->matches().isEmpty()) << "the replaced search delivered its match late";
    EXPECT_TRUE(discovery->searching());
    finish();
    EXPECT_TRUE(discovery->matches().isEmpty());
}

TEST_F(TimerSourceDiscoveryTest, AStopMidPassKeepsWhatWasPublished)
{
    verifier->ignoresCancellation = true;
    verifier->answers = {
        {u"http://10.1.2.2:4001"_s, {matchOf(P::ontime, u"http://10.1.2.2:4001"_s), 0.2s}},
        {u"http://10.1.2.2:8000"_s, {matchOf(P::companion, u"http://10.1.2.2:8000"_s), 1s}},
    };
    start();
    // At 0.3 s the Ontime answer has come and the Companion one has not. A match is published as
    // it arrives, without waiting for the batch to end.
    advance(0.3s);
    discovery->stop();
    // The Companion answer comes at 1 s despite the stop, and must be dropped.
    advance(10s);
    EXPECT_EQ(discovery->matches(), QList {matchOf(P::ontime, u"http://10.1.2.2:4001"_s)});
    EXPECT_FALSE(discovery->searching());
    EXPECT_FALSE(discovery->completed());
    EXPECT_EQ(monitors.last(), nullptr) << "the path monitor ends with the stop";
    EXPECT_TRUE(bonjour.typesBrowsed().isEmpty());

    start();
    finish();
    discovery->stop();
    EXPECT_TRUE(discovery->completed()) << "a stop after the end leaves it completed";
}

// The minute counts from the end of a search, not its start. The case within 60 s refreshes 7 + 59
// = 66 s after the start and still expects no search.
TEST_F(TimerSourceDiscoveryTest, RefreshesOnlyWhenTheNetworkChangedOrAMinutePassed)
{
    const QList<SharedTimerSource> sources {sourceAt(P::ontime, u"http://10.1.2.2:4001"_s)};
    const struct {
        const char *label;
        std::function<void()> before;
        bool searches;
    } cases[] = {
        {"while searching", [this] { start(); }, false},
        {"finished, same network, within 60 s",
            [this] {
                start();
                finish();
                advance(59s);
            },
            false},
        {"finished more than 60 s ago",
            [this] {
                start();
                finish();
                advance(60.1s);
            },
            true},
        {"the interfaces changed",
            [this] {
                start();
                finish();
                interfaces.append(interfaceOn("192.168.5.9", "255.255.255.248"));
            },
            true},
        {"only the saved sources changed",
            [this, &sources] {
                start(sources);
                finish();
            },
            false},
        {"stopped in the middle",
            [this] {
                start();
                advance(1s);
                discovery->stop();
            },
            true},
        {"never searched", [] {}, true},
    };
    for (const auto &c : cases) {
        discovery = makeDiscovery();
        // One case adds an interface, so the list is set back before each case runs.
        interfaces = {interfaceOn("10.1.2.1", "255.255.255.252")};
        c.before();
        // Taken after the preparation, which starts searches of its own.
        const int before = starts();
        discovery->refreshIfNeeded({}, std::nullopt);
        EXPECT_EQ(starts() > before, c.searches) << c.label;
    }
}

// Spaces around the number and leading zeros are accepted, and blank text clears the port. Any
// other text must leave both the port and the stored setting at 1025 and start nothing.
TEST_F(TimerSourceDiscoveryTest, APortTextIsKeptAndSearchedOnlyWhenValid)
{
    const struct {
        QString text;
        std::optional<int> port;
        bool searches;
    } cases[] = {
        {u"   "_s, std::nullopt, true},
        {u"0"_s, 1025, false},
        {u"65536"_s, 1025, false},
        {u"+80"_s, 1025, false},
        {u"80a"_s, 1025, false},
        {u" 08080 "_s, 8080, true},
    };
    for (const auto &c : cases) {
        defaults.setInteger(TimerSourceDiscovery::proPresenterPortKey, 1025);
        discovery = makeDiscovery();
        const int before = starts();
        discovery->setProPresenterPort(c.text, {}, std::nullopt);
        drainEvents();
        EXPECT_EQ(discovery->proPresenterPort(), c.port) << c.text.toStdString();
        EXPECT_EQ(defaults.integer(TimerSourceDiscovery::proPresenterPortKey), c.port) << c.text.toStdString();
        EXPECT_EQ(starts() > before, c.searches) << c.text.toStdString();
        // A new discovery reads the port from the settings, which shows that it was stored and not
        // just held in memory.
        EXPECT_EQ(makeDiscovery()->proPresenterPort(), c.port) << c.text.toStdString();
        if (c.searches) {
            const TimerDiscoveryTarget onPort {
                P::proPresenter, *URL::fromText(u"http://10.1.2.2:8080"_s), std::nullopt};
            // The port must reach the candidates: 8080 is tried on the neighbour when it was
            // entered, and not after the port was cleared.
            EXPECT_EQ(verifier->verifiedBySearch.last().contains(onPort), c.port == 8080) << c.text.toStdString();
        }
    }

    // A stored value is checked as well: one out of range counts as no port.
    defaults.setInteger(TimerSourceDiscovery::proPresenterPortKey, 70000);
    EXPECT_EQ(makeDiscovery()->proPresenterPort(), std::nullopt);
}

TEST_F(TimerSourceDiscoveryTest, ANetworkChangeSearchesAgainWithTheSameSourcesAndStagePort)
{
    const QList<SharedTimerSource> sources {sourceAt(P::capacitimer, u"http://192.168.9.9:80"_s)};
    start(sources, 50001);
    finish();
    // The monitor outlives the search, which is how a later network change can start a new one.
    ASSERT_NE(monitors.last(), nullptr);
    monitors.last()->push(NetworkPathStatus::satisfied);
    drainEvents();
    EXPECT_EQ(starts(), 1) << "same interfaces: nothing new";

    interfaces = {interfaceOn("192.168.5.9", "255.255.255.248")};
    monitors.last()->push(NetworkPathStatus::satisfied);
    drainEvents();
    EXPECT_EQ(starts(), 2);
    EXPECT_TRUE(discovery->searching());
    const QStringList second = endpointsOf(verifier->verifiedBySearch.last());
    // The new search was given no arguments, so the saved host and port 50001 show that those of
    // the last start were kept. The fourth entry uses the new interface address.
    EXPECT_EQ(second.mid(0, 4),
        (QStringList {u"capacitimer http://192.168.9.9:80"_s, u"companion http://127.0.0.1:8000"_s,
            u"proPresenter http://127.0.0.1:50001"_s, u"proPresenter http://192.168.5.9:50001"_s}));

    discovery->stop();
    EXPECT_EQ(monitors.last(), nullptr);
}

} // namespace
} // namespace testing
} // namespace veltrane
