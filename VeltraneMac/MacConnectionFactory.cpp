/*
 * Builds one timer connection per source, choosing the class by provider. forAccounts binds the
 * accounts and services into a callback that calls make for a given source, and defaultClientMaker
 * supplies the callback through which make can obtain a Planning Center client. Each connection
 * gets a new HTTP object and session, while the accounts and services behind them are the
 * caller's.
 */
#include "VeltraneMac/MacConnectionFactory.h"

#include "model/ClockAndBudgets.h"
#include "model/TimerHTTP.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "network/CompanionTimerReader.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterClient.h"
#include "readers/LiveTimerConnection.h"
#include "readers/ProviderConnection.h"
#include "resi/ResiStudioAccount.h"
#include "resi/ResiStudioClient.h"

namespace veltrane {

std::shared_ptr<TimerConnection> MacConnectionFactory::make(
    const SharedTimerSource &source, PlanningCenterAccount &account, ResiStudioAccount &resi, const Services &services)
{
    // There is no default label, so a compiler can warn when a provider is added without a choice
    // here.
    switch (source.provider) {
    case SharedTimerProvider::ontime:
    case SharedTimerProvider::stagetimer:
    case SharedTimerProvider::cueTimer:
    case SharedTimerProvider::capacitimer:
        return std::make_shared<LiveTimerConnection>(source, services.secrets,
            std::make_shared<TimerHTTP>(makeTimerSession(*services.clock), *services.budget), *services.clock);
    case SharedTimerProvider::planningCenter:
    case SharedTimerProvider::proPresenter:
    case SharedTimerProvider::companion:
    case SharedTimerProvider::resi:
    case SharedTimerProvider::sharedTimers:
        break;
    }
    // Stays null when no maker was given; the connection is built all the same.
    std::shared_ptr<PlanningCenterClient> planning;
    if (services.makePlanningCenterClient)
        planning = services.makePlanningCenterClient(account);
    return std::make_shared<ProviderConnection>(source, services.secrets,
        std::make_shared<TimerReadHTTP>(makeTimerSession(*services.clock)), std::move(planning),
        std::make_shared<ResiStudioClient>(resi, *services.clock), companionReaderFactory(*services.clock),
        *services.clock);
}

TimerConnectionFactory MacConnectionFactory::forAccounts(
    PlanningCenterAccount &account, ResiStudioAccount &resi, Services services)
{
    // The services struct is moved in, but its pointers and the two accounts are held as plain
    // addresses, which keep nothing alive.
    return [account = &account, resi = &resi, services = std::move(services)](
               const SharedTimerSource &source) { return make(source, *account, *resi, services); };
}

MacConnectionFactory::PlanningCenterClientMaker MacConnectionFactory::defaultClientMaker(
    ClockAndBudgets &clockAndBudgets)
{
    // Budget and clock are captured by address, so both must still exist whenever the maker is
    // called.
    return [budget = &clockAndBudgets.planningCenter, clock = &clockAndBudgets.clock](PlanningCenterAccount &account) {
        return std::make_shared<PlanningCenterClient>(account, *budget, *clock);
    };
}

} // namespace veltrane
