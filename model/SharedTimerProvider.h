#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrane {

// The kind of outside source a timer comes from. The raw texts are stored in the library, and
// the declaration order is the order in which the source pickers list the providers.
enum class SharedTimerProvider {
    planningCenter,
    proPresenter,
    ontime,
    stagetimer,
    cueTimer,
    capacitimer,
    companion,
    resi,
    sharedTimers,
};

template <> struct RawValues<SharedTimerProvider> {
    static constexpr std::array cases {
        std::pair {SharedTimerProvider::planningCenter, std::string_view("planningCenter")},
        std::pair {SharedTimerProvider::proPresenter, std::string_view("proPresenter")},
        std::pair {SharedTimerProvider::ontime, std::string_view("ontime")},
        std::pair {SharedTimerProvider::stagetimer, std::string_view("stagetimer")},
        std::pair {SharedTimerProvider::cueTimer, std::string_view("cueTimer")},
        std::pair {SharedTimerProvider::capacitimer, std::string_view("capacitimer")},
        std::pair {SharedTimerProvider::companion, std::string_view("companion")},
        std::pair {SharedTimerProvider::resi, std::string_view("resi")},
        std::pair {SharedTimerProvider::sharedTimers, std::string_view("sharedTimers")}};
};

} // namespace veltrane
