#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrane {

// What a reading's seconds measure. `remaining` goes negative once past the end; `duration` is
// a configured length that does not move.
enum class SharedTimerMetric {
    remaining,
    elapsed,
    playbackRemaining,
    duration,
    unknown,
};

template <> struct RawValues<SharedTimerMetric> {
    static constexpr std::array cases {std::pair {SharedTimerMetric::remaining, std::string_view("remaining")},
        std::pair {SharedTimerMetric::elapsed, std::string_view("elapsed")},
        std::pair {SharedTimerMetric::playbackRemaining, std::string_view("playbackRemaining")},
        std::pair {SharedTimerMetric::duration, std::string_view("duration")},
        std::pair {SharedTimerMetric::unknown, std::string_view("unknown")}};
};

} // namespace veltrane
