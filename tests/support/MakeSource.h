#pragma once

#include "model/SharedTimerSource.h"
#include "model/SourceAddressRules.h"
#include "planningcenter/records/PlanningCenterSelection.h"

#include <QString>
#include <QUuid>

namespace veltrane::testing {

// A source of `provider` at `address` (validated as the user's entry would be), with a fresh id.
inline SharedTimerSource makeSource(SharedTimerProvider provider, const QString &address, const QString &name = {})
{
    SharedTimerSource source;
    source.id = QUuid::createUuid();
    source.provider = provider;
    source.endpoint = validateSourceEndpoint(address, provider);
    source.name = name;
    return source;
}

// A valid Planning Center selection (organization "org1", service type "st1", plan "plan1", plan
// time "time1") in `planMode`.
inline PlanningCenterSelection makePlanningCenterSelection(
    PlanningCenterPlanMode planMode = PlanningCenterPlanMode::automatic)
{
    PlanningCenterSelection selection;
    selection.organizationID = QStringLiteral("org1");
    selection.serviceTypeID = QStringLiteral("st1");
    selection.planID = QStringLiteral("plan1");
    selection.planTimeID = QStringLiteral("time1");
    selection.planMode = planMode;
    return selection;
}

} // namespace veltrane::testing
