#pragma once

#include <QString>

namespace veltrane {

// One service type of a Planning Center organization, as the client lists them.
struct PlanningCenterChoice {
    QString id;
    QString name;

    bool operator==(const PlanningCenterChoice &) const = default;
};

} // namespace veltrane
