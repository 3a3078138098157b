#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrane {

// fixed: only the stored plan is read; automatic: plan following moves the source on to the
// service type's later plans and the store keeps the plan the connection resolved.
enum class PlanningCenterPlanMode {
    fixed,
    automatic,
};

template <> struct RawValues<PlanningCenterPlanMode> {
    static constexpr std::array cases {std::pair {PlanningCenterPlanMode::fixed, std::string_view("fixed")},
        std::pair {PlanningCenterPlanMode::automatic, std::string_view("automatic")}};
};

} // namespace veltrane
