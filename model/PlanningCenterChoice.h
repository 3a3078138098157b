#pragma once

#include <QString>

namespace veltrane {

// One entry of the Planning Center pickers, as the client lists them: an organization, a service
// type or a plan.
struct PlanningCenterChoice {
    QString id;
    QString name;

    bool operator==(const PlanningCenterChoice &) const = default;
};

} // namespace veltrane
