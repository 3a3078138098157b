#pragma once

#include "resi/records/ResiStudioError.h"

#include <exception>
#include <functional>
#include <optional>

namespace veltrane::testing {

// The case of the ResiStudioError `action` throws; none when it returns. Any other exception
// passes through, failing the test.
inline std::optional<ResiStudioError::Case> resiStudioErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ResiStudioError &error) {
        return error.code();
    }
    return std::nullopt;
}

// The case of the ResiStudioError in `error`; none for no error. Any other exception passes
// through, failing the test.
inline std::optional<ResiStudioError::Case> resiStudioErrorOf(const std::exception_ptr &error)
{
    return resiStudioErrorOf([&error] {
        if (error)
            std::rethrow_exception(error);
    });
}

} // namespace veltrane::testing
