#pragma once

#include "readers/ResiReadingClient.h"

namespace veltrane {

class ResiStudioAccount;

// Until the Resi decoder client is built: every read fails as a signed-out account does
// (ResiStudioError::signIn, which a connection reports as `authentication`).
class ResiStudioClientStandIn final : public ResiReadingClient {
public:
    explicit ResiStudioClientStandIn(ResiStudioAccount &account)
        : m_account(account)
    {
    }

    QCoro::Task<SharedTimerReading> fetchReading(SharedTimerSource source, CancellationToken token) override;

    ResiStudioAccount &account() const { return m_account; }

private:
    ResiStudioAccount &m_account;
};

} // namespace veltrane
