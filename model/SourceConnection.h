#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace veltrane {

// How one source's connection stands, as the store shows it. `stale` also covers a source just
// loaded from the library and not yet connected.
enum class SourceConnection {
    connecting,
    live,
    suspended,
    stale,
};

template <> struct RawValues<SourceConnection> {
    static constexpr std::array cases {std::pair {SourceConnection::connecting, std::string_view("connecting")},
        std::pair {SourceConnection::live, std::string_view("live")},
        std::pair {SourceConnection::suspended, std::string_view("suspended")},
        std::pair {SourceConnection::stale, std::string_view("stale")}};
};

} // namespace veltrane
