#pragma once

#include "platform/Clock.h"
#include "platform/HTTPSession.h"
#include "resi/ResiStudioTransport.h"

#include <QList>
#include <QSslCertificate>

#include <memory>

namespace veltrane {

class TimerRequestBudget;

// The application's road to Resi Studio: refuses every request outside a short allow-list before
// anything else, takes a token of the Resi request budget (one bucket for all Resi requests of
// the process), then sends on a session of its own (no redirects, cookies, cache or proxy; 8 s
// idle, 10 s for the whole exchange; bodies over 4,000,000 bytes are cut off while they download).
// TLS is always verified. Main thread only; several sends may run at once.
class ResiStudioURLTransport final : public ResiStudioTransport {
public:
    // `budget` is the process's Resi budget (ClockAndBudgets::resiStudio). `service` names the
    // hosts requests may go to; `trustedAuthorities` stays empty outside tests, so servers are
    // verified against the system's trust store. The clock and the budget must outlive the
    // transport.
    ResiStudioURLTransport(Clock &clock, TimerRequestBudget &budget,
        ResiStudioService service = ResiStudioService::production(), QList<QSslCertificate> trustedAuthorities = {});

    QCoro::Task<ResiStudioHTTPResult> send(ResiStudioRequest request, CancellationToken token = {}) override;
    const ResiStudioService &service() const override { return m_service; }

    // Scheme exactly "https", no port (443 included), no user, password or fragment, then one of:
    // POST on the OAuth host's "/v1/oauth/token"; GET on the central host below "/api/v3/", on
    // exactly "/api_v2.svc/users/me" or below "/api_v2.svc/streamprofiles/"; POST on the central
    // host's "/api/v3/login?newToken=true". Only the login has a query ("?" alone is a query).
    static bool isAllowed(const ResiStudioRequest &request, const ResiStudioService &service);

private:
    Clock &m_clock;
    TimerRequestBudget &m_budget;
    ResiStudioService m_service;
    // Shared only so that a send waiting for the budget can tell that the transport went away.
    std::shared_ptr<HTTPSession> m_session;
};

} // namespace veltrane
