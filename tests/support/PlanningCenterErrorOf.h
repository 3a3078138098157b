#pragma once

#include "planningcenter/records/PlanningCenterError.h"

#include <functional>
#include <optional>

namespace veltrane::testing {

// The case of the PlanningCenterError `action` throws; none when it returns. Any other exception
// passes through, failing the test.
inline std::optional<PlanningCenterError::Case> planningCenterErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const PlanningCenterError &error) {
        return error.code();
    }
    return std::nullopt;
}

} // namespace veltrane::testing
