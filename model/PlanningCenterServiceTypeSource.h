#pragma once

#include "model/PlanningCenterChoice.h"
#include "platform/Cancellation.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace veltrane {

// What the store uses of a Planning Center client, bound to the signed-in account, to keep the
// service type names of its sources current. Main thread only; both fetches end with Cancelled
// when the token is cancelled.
class PlanningCenterServiceTypeSource {
public:
    virtual ~PlanningCenterServiceTypeSource() = default;

    // Reads the signed-in organization, binds its id and name to the account's credential, and
    // answers them.
    virtual QCoro::Task<PlanningCenterChoice> fetchOrganization(CancellationToken token) = 0;
    // The organization's service types.
    virtual QCoro::Task<QList<PlanningCenterChoice>> fetchServiceTypes(CancellationToken token) = 0;
};

// Makes a new client for the application's Planning Center account.
using PlanningCenterServiceTypeSourceFactory = std::function<std::shared_ptr<PlanningCenterServiceTypeSource>()>;

} // namespace veltrane
