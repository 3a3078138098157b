#pragma once

#include "platform/BonjourBrowser.h"

namespace veltrane {

class Clock;

// Bonjour browsing and resolution on Avahi's DNS-SD compatibility library: DNSServiceBrowse per
// browse; DNSServiceResolve, then DNSServiceQueryRecord for the host's A and AAAA records (the
// library has no DNSServiceGetAddrInfo), the limit covering both steps. Every service reference
// is read through its own QSocketNotifier on the main thread and deallocated when its operation
// ends or is destroyed; handlers are posted, never called inside the library's callbacks.
//
// Without a running avahi-daemon a browse reports nothing and a resolution fails at once.
class DNSServiceBonjourBrowser final : public BonjourBrowser {
public:
    // The resolution limits run on `clock`, which must outlive every operation.
    explicit DNSServiceBonjourBrowser(Clock &clock);

    std::unique_ptr<BonjourOperation> browse(
        const QString &type, const QString &domain, ResultsHandler handler) override;
    std::unique_ptr<BonjourOperation> resolve(
        const BonjourService &service, Duration limit, ResolutionHandler handler) override;

private:
    Clock &m_clock;
};

} // namespace veltrane
