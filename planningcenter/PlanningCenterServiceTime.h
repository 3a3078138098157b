#pragma once

#include "platform/Date.h"

#include <QString>

#include <optional>

namespace veltrane {

// One service time of a plan as the setup form lists it.
struct PlanningCenterServiceTime {
    QString id;
    QString name;
    Date start;
    std::optional<Date> end;

    bool operator==(const PlanningCenterServiceTime &) const = default;
};

} // namespace veltrane
