#include "platform/NetlinkPathMonitor.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltrane {

namespace detail {

// One watch, from start() to cancel(). The queued first report and the notifier hold it
// weakly, so neither touches a monitor that is gone; cancel() clears the handler and the
// descriptor, which stops them in the window before the context object is actually deleted.
struct NetlinkRun {
    std::function<void(NetworkPathStatus)> handler;
    int fd = -1;
    QObject *context = nullptr; // owns the notifier; deleted later, never inside its own event
    QSocketNotifier *notifier = nullptr;
};

} // namespace detail

namespace {

using detail::NetlinkRun;

int openNetlinkSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    // IPv6 addresses count towards the status too, so their changes must wake us as well.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads and discards every message waiting on the socket; true when there was at least one.
// Lost messages (ENOBUFS) still mean something changed. The bound keeps a flood from holding
// the main thread: the notifier fires again for what is left.
bool drainMessages(int fd)
{
    std::array<char, 32 * 1024> buffer;
    bool received = false;
    for (int i = 0; i < 1000; ++i) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n >= 0) {
            received = true;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == ENOBUFS) {
            received = true;
            continue;
        }
        break; // EAGAIN: drained; anything else: nothing more to read now
    }
    return received;
}

// Calls the run's handler with the current status unless the run was cancelled. The handler
// is copied first and the run kept alive, since the handler may cancel or destroy the monitor.
void report(const std::weak_ptr<NetlinkRun> &weakRun)
{
    const std::shared_ptr<NetlinkRun> run = weakRun.lock();
    if (!run || !run->handler)
        return;
    const auto handler = run->handler;
    handler(NetlinkPathMonitor::currentStatus());
}

bool isLinkLocal(const in6_addr &address)
{
    return address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80;
}

} // namespace

NetlinkPathMonitor::NetlinkPathMonitor() = default;

NetlinkPathMonitor::~NetlinkPathMonitor()
{
    cancel();
}

void NetlinkPathMonitor::start(std::function<void(NetworkPathStatus)> handler)
{
    cancel();
    auto run = std::make_shared<NetlinkRun>();
    run->handler = std::move(handler);
    run->context = new QObject;
    m_run = run;
    const std::weak_ptr<NetlinkRun> weakRun = run;

    run->fd = openNetlinkSocket();
    if (run->fd >= 0) {
        run->notifier = new QSocketNotifier(run->fd, QSocketNotifier::Read, run->context);
        QObject::connect(run->notifier, &QSocketNotifier::activated, run->context, [weakRun] {
            const std::shared_ptr<NetlinkRun> current = weakRun.lock();
            if (!current || current->fd < 0 || !drainMessages(current->fd))
                return;
            report(weakRun);
        });
    }
    // Posted, so the caller is never re-entered from start().
    QTimer::singleShot(0, run->context, [weakRun] { report(weakRun); });
}

void NetlinkPathMonitor::cancel()
{
    const std::shared_ptr<NetlinkRun> run = std::move(m_run);
    if (!run)
        return;
    run->handler = nullptr;
    // cancel() may run inside the notifier's own signal: disable now, delete later.
    if (run->notifier)
        run->notifier->setEnabled(false);
    run->notifier = nullptr;
    run->context->deleteLater();
    run->context = nullptr;
    if (run->fd >= 0) {
        ::close(run->fd);
        run->fd = -1;
    }
}

NetworkPathStatus NetlinkPathMonitor::currentStatus()
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return NetworkPathStatus::unsatisfied;
    bool satisfied = false;
    for (const ifaddrs *entry = list; entry && !satisfied; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        if (!entry->ifa_addr || (flags & IFF_LOOPBACK) || !(flags & IFF_UP) || !(flags & IFF_RUNNING))
            continue;
        if (entry->ifa_addr->sa_family == AF_INET)
            satisfied = true;
        else if (entry->ifa_addr->sa_family == AF_INET6)
            satisfied = !isLinkLocal(reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr);
    }
    ::freeifaddrs(list);
    return satisfied ? NetworkPathStatus::satisfied : NetworkPathStatus::unsatisfied;
}

} // namespace veltrane
