#pragma once

#include "model/SharedTimerError.h"

#include <functional>
#include <optional>

namespace veltrane::testing {

// The case of the SharedTimerError `action` throws; none when it returns. Any other exception
// passes through, failing the test.
inline std::optional<SharedTimerError::Case> sharedTimerErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const SharedTimerError &error) {
        return error.code();
    }
    return std::nullopt;
}

} // namespace veltrane::testing
