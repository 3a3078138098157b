#include "platform/NetlinkPathMonitor.h"
#include "tests/support/FakeNetworkPathMonitor.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <fcntl.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

struct Recorder {
    std::vector<NetworkPathStatus> calls;

    std::function<void(NetworkPathStatus)> handler()
    {
        return [this](NetworkPathStatus status) { calls.push_back(status); };
    }
    std::size_t count() const { return calls.size(); }
    bool waitForMoreThan(std::size_t n)
    {
        return processEventsUntil([this, n] { return calls.size() > n; }, 5s);
    }
    bool waitForLast(NetworkPathStatus status)
    {
        return processEventsUntil([this, status] { return !calls.empty() && calls.back() == status; }, 5s);
    }
};

// The changes below are made only inside the private namespace of the test run, where vt0 and
// vt1 are a veth pair of our own; never on the machine's real interfaces.
bool inTestNamespace()
{
    return qgetenv("VELTRANE_NETNS") == "1" && ::if_nametoindex("vt0") != 0;
}

bool runIp(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Up and with carrier, read through SIOCGIFFLAGS (sysfs shows the host's namespace).
bool linkIsRunning(const char *name)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    ::close(fd);
    return ok && (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING);
}

const QStringList addAddress {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.77.1.1/24"),
    QStringLiteral("dev"), QStringLiteral("vt0")};
const QStringList deleteAddress {QStringLiteral("addr"), QStringLiteral("del"), QStringLiteral("10.77.1.1/24"),
    QStringLiteral("dev"), QStringLiteral("vt0")};

QStringList setVt0(const char *state)
{
    return {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("vt0"), QString::fromUtf8(state)};
}

class NetworkPathMonitorNetlink : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inTestNamespace())
            GTEST_SKIP() << "changes interfaces: runs only under tests/run-in-netns.sh";
        // The veth carrier comes up a moment after the links are set up.
        ASSERT_TRUE(processEventsUntil([] { return linkIsRunning("vt0") && linkIsRunning("vt1"); }, 5s));
        witness.start(witnessCalls.handler());
        ASSERT_TRUE(witnessCalls.waitForMoreThan(0));
    }

    void TearDown() override
    {
        if (!inTestNamespace())
            return;
        // Back to the namespace's starting addresses, whatever a test changed or left behind.
        runIp(deleteAddress);
        runIp({QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("del"), QStringLiteral("fd77::1/64"),
            QStringLiteral("dev"), QStringLiteral("vt0")});
        runIp({QStringLiteral("addr"), QStringLiteral("replace"), QStringLiteral("10.77.0.1/24"), QStringLiteral("dev"),
            QStringLiteral("vt0")});
        runIp({QStringLiteral("addr"), QStringLiteral("replace"), QStringLiteral("10.77.0.2/24"), QStringLiteral("dev"),
            QStringLiteral("vt1")});
        runIp(setVt0("up"));
    }

    // Makes a change that every subscribed socket hears, and returns once the witness monitor
    // has reported it: a monitor that would still report has had its chance by then.
    void changeAndSettle(const QStringList &ipArguments)
    {
        const std::size_t before = witnessCalls.count();
        ASSERT_TRUE(runIp(ipArguments));
        ASSERT_TRUE(witnessCalls.waitForMoreThan(before));
        drainEvents();
    }

    NetlinkPathMonitor witness;
    Recorder witnessCalls;
};

TEST_F(NetworkPathMonitorNetlink, ReportsFirstStatusThenAddressAndLinkChanges)
{
    NetlinkPathMonitor monitor;
    Recorder recorder;
    monitor.start(recorder.handler());
    EXPECT_EQ(recorder.count(), 0u); // never from inside start()
    ASSERT_TRUE(recorder.waitForMoreThan(0));
    EXPECT_EQ(recorder.calls.front(), NetworkPathStatus::satisfied);

    const std::size_t beforeAddress = recorder.count();
    ASSERT_TRUE(runIp(addAddress));
    ASSERT_TRUE(recorder.waitForMoreThan(beforeAddress));
    EXPECT_EQ(recorder.calls.back(), NetworkPathStatus::satisfied);

    // With vt0 down, vt1 loses its carrier too: no usable interface is left.
    ASSERT_TRUE(runIp(setVt0("down")));
    EXPECT_TRUE(recorder.waitForLast(NetworkPathStatus::unsatisfied));
    ASSERT_TRUE(runIp(setVt0("up")));
    EXPECT_TRUE(recorder.waitForLast(NetworkPathStatus::satisfied));
}

TEST_F(NetworkPathMonitorNetlink, IPv6CountsOnlyWhenNotLinkLocal)
{
    NetlinkPathMonitor monitor;
    Recorder recorder;
    monitor.start(recorder.handler());
    ASSERT_TRUE(recorder.waitForMoreThan(0));

    // Every up interface keeps its fe80:: address; that alone reaches nothing.
    for (const char *name : {"vt0", "vt1"})
        ASSERT_TRUE(runIp({QStringLiteral("-4"), QStringLiteral("addr"), QStringLiteral("flush"), QStringLiteral("dev"),
            QString::fromUtf8(name)}));
    EXPECT_TRUE(recorder.waitForLast(NetworkPathStatus::unsatisfied));

    ASSERT_TRUE(runIp({QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("add"),
        QStringLiteral("fd77::1/64"), QStringLiteral("dev"), QStringLiteral("vt0"), QStringLiteral("nodad")}));
    EXPECT_TRUE(recorder.waitForLast(NetworkPathStatus::satisfied));
}

TEST_F(NetworkPathMonitorNetlink, NoCallAfterCancelOrDestructionEvenWithAReportPending)
{
    Recorder cancelledWithChangePending, cancelledBeforeFirstReport, destroyedWithChangePending;
    NetlinkPathMonitor first, second;
    auto third = std::make_unique<NetlinkPathMonitor>();
    first.start(cancelledWithChangePending.handler());
    third->start(destroyedWithChangePending.handler());
    ASSERT_TRUE(cancelledWithChangePending.waitForMoreThan(0));
    ASSERT_TRUE(destroyedWithChangePending.waitForMoreThan(0));
    second.start(cancelledBeforeFirstReport.handler());
    second.cancel();

    // The change is queued on every socket before the event loop runs again.
    const std::size_t before = witnessCalls.count();
    ASSERT_TRUE(runIp(addAddress));
    first.cancel();
    third.reset();
    ASSERT_TRUE(witnessCalls.waitForMoreThan(before));
    drainEvents();

    EXPECT_EQ(cancelledWithChangePending.count(), 1u);
    EXPECT_EQ(cancelledBeforeFirstReport.count(), 0u);
    EXPECT_EQ(destroyedWithChangePending.count(), 1u);
}

TEST_F(NetworkPathMonitorNetlink, HandlerMayDestroyItsOwnMonitor)
{
    auto monitor = std::make_unique<NetlinkPathMonitor>();
    int calls = 0;
    monitor->start([&monitor, &calls](NetworkPathStatus) {
        if (++calls == 2)
            monitor.reset(); // inside the socket notifier's own signal
    });
    ASSERT_TRUE(processEventsUntil([&calls] { return calls == 1; }, 5s));
    changeAndSettle(addAddress);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(monitor, nullptr);
    changeAndSettle(deleteAddress);
    EXPECT_EQ(calls, 2);
}

TEST_F(NetworkPathMonitorNetlink, WithoutASocketReportsOnceAndThenNothing)
{
    NetlinkPathMonitor monitor;
    Recorder recorder;
    {
        // Every descriptor below the lowest free one is taken, so a limit there makes the
        // monitor's socket() fail.
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowestFree, 0);
        ::close(lowestFree);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowestFree);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const int probe = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        monitor.start(recorder.handler());
        ::setrlimit(RLIMIT_NOFILE, &saved);
        if (probe >= 0)
            ::close(probe);
        ASSERT_LT(probe, 0);
    }
    ASSERT_TRUE(recorder.waitForMoreThan(0));
    EXPECT_EQ(recorder.calls.front(), NetworkPathStatus::satisfied); // read when it is reported
    changeAndSettle(addAddress);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(NetworkPathMonitorFake, DeliversPushesSynchronouslyWhileRunningAndTracksTheLastFake)
{
    FakeNetworkPathMonitorFactory fakes;
    const NetworkPathMonitorFactory factory = fakes.factory();
    EXPECT_EQ(fakes.last(), nullptr);

    std::unique_ptr<NetworkPathMonitor> monitor = factory();
    FakeNetworkPathMonitor *fake = fakes.last();
    ASSERT_EQ(fake, monitor.get());
    EXPECT_FALSE(fake->push(NetworkPathStatus::satisfied)); // not started

    std::vector<NetworkPathStatus> calls;
    monitor->start([&calls](NetworkPathStatus status) { calls.push_back(status); });
    EXPECT_TRUE(fake->isRunning());
    EXPECT_TRUE(fake->push(NetworkPathStatus::requiresConnection));
    EXPECT_EQ(calls, std::vector {NetworkPathStatus::requiresConnection});

    monitor->cancel();
    EXPECT_FALSE(fake->push(NetworkPathStatus::unsatisfied));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(fake->startCount(), 1);
    EXPECT_EQ(fake->cancelCount(), 1);

    std::unique_ptr<NetworkPathMonitor> replacement = factory();
    monitor.reset();
    EXPECT_EQ(fakes.last(), replacement.get()); // an older fake's end does not clear it
    replacement.reset();
    EXPECT_EQ(fakes.last(), nullptr);
    EXPECT_EQ(fakes.madeCount(), 2);
    EXPECT_EQ(fakes.destroyedCount(), 2);
}

} // namespace
