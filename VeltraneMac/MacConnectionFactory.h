#pragma once

#include "model/TimerConnection.h"

#include <functional>
#include <memory>

namespace veltrane {

class Clock;
class PlanningCenterAccount;
class PlanningCenterClient;
class ResiStudioAccount;
class TimerRequestBudget;
class TimerSecretStoring;
struct ClockAndBudgets;

// Makes the timer store's connections: LiveTimerConnection for the streaming providers, else
// ProviderConnection with new clients on the two accounts. Touches no network.
class MacConnectionFactory {
public:
    // A new Planning Center client on the account (tests give it a fake transport).
    using PlanningCenterClientMaker = std::function<std::shared_ptr<PlanningCenterClient>(PlanningCenterAccount &)>;

    // What every connection gets besides its source and the two accounts.
    struct Services {
        TimerSecretStoring *secrets = nullptr;
        Clock *clock = nullptr;
        TimerRequestBudget *budget = nullptr;
        // Empty: Planning Center sources get no client and read as signed out.
        PlanningCenterClientMaker makePlanningCenterClient = {};
    };

    // A new connection for the source.
    static std::shared_ptr<TimerConnection> make(const SharedTimerSource &source, PlanningCenterAccount &account,
        ResiStudioAccount &resi, const Services &services);
    // The store's factory; captures the two accounts and the services, which must outlive it.
    static TimerConnectionFactory forAccounts(
        PlanningCenterAccount &account, ResiStudioAccount &resi, Services services);
    // A client with its own transport on the Planning Center budget.
    static PlanningCenterClientMaker defaultClientMaker(ClockAndBudgets &clockAndBudgets);
};

} // namespace veltrane
