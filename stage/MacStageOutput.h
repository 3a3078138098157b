#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrane {

// Where "Send to Stage" goes: ProPresenter's Stage Message or the HTML overlay. Stored under its
// raw value; a text that is neither names no case.
enum class MacStageOutput {
    stageMessage,
    html,
};

template <> struct RawValues<MacStageOutput> {
    static constexpr std::array cases {std::pair {MacStageOutput::stageMessage, std::string_view("stageMessage")},
        std::pair {MacStageOutput::html, std::string_view("html")}};
};

} // namespace veltrane
