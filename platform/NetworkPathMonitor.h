#pragma once

#include "platform/RawEnum.h"

#include <functional>
#include <memory>

namespace veltrane {

// Whether the machine has a usable route to a network, as far as the monitor can tell.
enum class NetworkPathStatus { satisfied, unsatisfied, requiresConnection };

template <> struct RawValues<NetworkPathStatus> {
    static constexpr std::array cases {
        std::pair {NetworkPathStatus::satisfied, std::string_view("satisfied")},
        std::pair {NetworkPathStatus::unsatisfied, std::string_view("unsatisfied")},
        std::pair {NetworkPathStatus::requiresConnection, std::string_view("requiresConnection")},
    };
};

// Watches the machine's network path. Main thread only.
//
// After start() the handler is called on the main thread, never from inside start() itself:
// once soon after start with the current status, then again after every change of the network
// path, of an interface's link state or of an IPv4 address or netmask. A call may repeat the
// previous status; callers that care compare what they derive from it.
//
// No handler call happens after cancel() returns, including one already pending. Destroying a
// monitor cancels it. The handler may cancel or destroy the monitor it is called from.
class NetworkPathMonitor {
public:
    virtual ~NetworkPathMonitor() = default;

    virtual void start(std::function<void(NetworkPathStatus)> handler) = 0;
    virtual void cancel() = 0;
};

// Makes a new monitor that is not started yet.
using NetworkPathMonitorFactory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

} // namespace veltrane
