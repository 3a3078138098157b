#pragma once

#include "platform/NetworkPathMonitor.h"

#include <memory>

namespace veltrane {

namespace detail {
struct NetlinkRun;
}

// The Linux network path monitor: a NETLINK_ROUTE socket subscribed to link and address
// changes, read on the main thread through a QSocketNotifier. Every wakeup drains all pending
// messages and reports the status once, read afresh from the interface list (the messages
// themselves are not parsed: they only say that something changed).
//
// When the socket cannot be opened the monitor still reports the status once after start,
// and then nothing more.
class NetlinkPathMonitor final : public NetworkPathMonitor {
public:
    NetlinkPathMonitor();
    ~NetlinkPathMonitor() override;

    NetlinkPathMonitor(const NetlinkPathMonitor &) = delete;
    NetlinkPathMonitor &operator=(const NetlinkPathMonitor &) = delete;

    // Starting a started monitor cancels the running watch first.
    void start(std::function<void(NetworkPathStatus)> handler) override;
    void cancel() override;

    // satisfied when some interface other than loopback is up and running and carries an IPv4
    // address or an IPv6 address that is not link-local; otherwise unsatisfied.
    // requiresConnection is never produced: Linux has no notion of an on-demand path.
    static NetworkPathStatus currentStatus();

private:
    std::shared_ptr<detail::NetlinkRun> m_run;
};

} // namespace veltrane
