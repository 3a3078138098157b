#pragma once

#include "model/WatchTimerSnapshot.h"
#include "platform/Date.h"
#include "platform/RawEnum.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace veltrane {

// The plain text that goes into ProPresenter's Stage Message for one countdown. A pure function
// of the snapshot, the time and the format: equal inputs give equal texts, so the publisher can
// write only when the text changes.
class StageMessageText {
public:
    // What the Stage Message shows; stored under its raw value in the user's settings.
    enum class Format {
        countdown,
        nameAndCountdown,
        nameOnly,
    };

    StageMessageText() = delete;

    // The format a stored value names; `countdown` when nothing or an unknown value is stored.
    static Format storedFormat(const std::optional<QString> &stored);
    // How the stage panel offers the format.
    static QString label(Format format);

    // Never fails: a missing, invalid or out-of-date countdown gives a text that says so, in every
    // format.
    static QString makeText(const std::optional<WatchTimerSnapshot> &snapshot, Date now, Format format);
    // The clock text with its status prefix, for a countdown already known to be current.
    static QString countdownText(const WatchTimerSnapshot &snapshot, Date now);

private:
    // The item name with white space collapsed: runs of white space become one blank, none at the
    // ends; empty for a name of only white space.
    static QString itemName(QStringView name);
};

template <> struct RawValues<StageMessageText::Format> {
    static constexpr std::array cases {std::pair {StageMessageText::Format::countdown, std::string_view("countdown")},
        std::pair {StageMessageText::Format::nameAndCountdown, std::string_view("nameAndCountdown")},
        std::pair {StageMessageText::Format::nameOnly, std::string_view("nameOnly")}};
};

} // namespace veltrane
