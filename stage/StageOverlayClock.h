#pragma once

#include "model/WatchTimerSnapshot.h"
#include "platform/Date.h"
#include "platform/RawEnum.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace veltrane {

// What the overlay page shows at one moment. Only ever encoded, never read back.
struct StageOverlayClock {
    enum class Phase {
        // A time in the style's countdownColor.
        running,
        // A time in lowTimeColor.
        low,
        // A negative time in overtimeColor, blinking if the style asks for it.
        overtime,
        // No time; the status line carries a message.
        status,
        // The page hides the whole overlay.
        hidden,
    };

    // What the designer's preview shows: the live clock of the countdown selected for the stage,
    // or a fixed sample. Kept in memory only.
    enum class Preview {
        selected,
        countdown,
        low,
        overtime,
        status,
    };

    QString title;
    QString countdown;
    QString status;
    Phase phase = Phase::hidden;

    // Served while the overlay is not sending: every text empty, phase hidden.
    static StageOverlayClock hidden() { return {}; }
    // The designer's fixed sample; none for `selected`, which shows the live clock.
    static std::optional<StageOverlayClock> makeSampleClock(Preview preview);
    // The live clock of `snapshot` at `now`. Never fails: a missing, invalid, disconnected or
    // out-of-date countdown gives phase `status` with the Stage Message's text for it.
    static StageOverlayClock makeFromSnapshot(
        const std::optional<WatchTimerSnapshot> &snapshot, Date now, qint64 lowTimeSeconds);

    // "title", "countdown", "status" and "phase" (its raw value).
    QJsonObject toJSON() const;

    bool operator==(const StageOverlayClock &) const = default;
};

template <> struct RawValues<StageOverlayClock::Phase> {
    static constexpr std::array cases {std::pair {StageOverlayClock::Phase::running, std::string_view("running")},
        std::pair {StageOverlayClock::Phase::low, std::string_view("low")},
        std::pair {StageOverlayClock::Phase::overtime, std::string_view("overtime")},
        std::pair {StageOverlayClock::Phase::status, std::string_view("status")},
        std::pair {StageOverlayClock::Phase::hidden, std::string_view("hidden")}};
};

template <> struct RawValues<StageOverlayClock::Preview> {
    static constexpr std::array cases {std::pair {StageOverlayClock::Preview::selected, std::string_view("selected")},
        std::pair {StageOverlayClock::Preview::countdown, std::string_view("countdown")},
        std::pair {StageOverlayClock::Preview::low, std::string_view("low")},
        std::pair {StageOverlayClock::Preview::overtime, std::string_view("overtime")},
        std::pair {StageOverlayClock::Preview::status, std::string_view("status")}};
};

} // namespace veltrane
