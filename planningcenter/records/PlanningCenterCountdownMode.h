#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrane {

// What a Planning Center countdown runs to. The declaration order is the order pickers list them.
enum class PlanningCenterCountdownMode {
    endItemOnTime,
    fullLength,
    endServiceOnTime,
};

template <> struct RawValues<PlanningCenterCountdownMode> {
    static constexpr std::array cases {
        std::pair {PlanningCenterCountdownMode::endItemOnTime, std::string_view("endItemOnTime")},
        std::pair {PlanningCenterCountdownMode::fullLength, std::string_view("fullLength")},
        std::pair {PlanningCenterCountdownMode::endServiceOnTime, std::string_view("endServiceOnTime")}};
};

} // namespace veltrane
