#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrane {

// A timer's state at the moment of a reading; `unknown` when the source does not say.
enum class SharedTimerState {
    running,
    paused,
    stopped,
    overtime,
    unknown,
};

template <> struct RawValues<SharedTimerState> {
    static constexpr std::array cases {std::pair {SharedTimerState::running, std::string_view("running")},
        std::pair {SharedTimerState::paused, std::string_view("paused")},
        std::pair {SharedTimerState::stopped, std::string_view("stopped")},
        std::pair {SharedTimerState::overtime, std::string_view("overtime")},
        std::pair {SharedTimerState::unknown, std::string_view("unknown")}};
};

} // namespace veltrane
