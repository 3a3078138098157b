#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrane {

// automatic: the clock chooses among the plan's service times; fixed: only the selection's
// planTimeID counts, and a plan without it fails.
enum class PlanningCenterServiceTimeMode {
    automatic,
    fixed,
};

template <> struct RawValues<PlanningCenterServiceTimeMode> {
    static constexpr std::array cases {
        std::pair {PlanningCenterServiceTimeMode::automatic, std::string_view("automatic")},
        std::pair {PlanningCenterServiceTimeMode::fixed, std::string_view("fixed")}};
};

} // namespace veltrane
