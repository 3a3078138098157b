#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrane {

// A control that a source accepts for one of its timers.
enum class SharedTimerAction {
    start,
    pause,
    stop,
    reset,
    adjust,
};

template <> struct RawValues<SharedTimerAction> {
    static constexpr std::array cases {std::pair {SharedTimerAction::start, std::string_view("start")},
        std::pair {SharedTimerAction::pause, std::string_view("pause")},
        std::pair {SharedTimerAction::stop, std::string_view("stop")},
        std::pair {SharedTimerAction::reset, std::string_view("reset")},
        std::pair {SharedTimerAction::adjust, std::string_view("adjust")}};
};

} // namespace veltrane
