#pragma once

#include <QString>

#include <optional>

namespace veltrane {

// The clock text every display and the Stage Message show. The magnitude is rounded up, so 0.2 s
// shows as 0:01 and a countdown shows 0:00 only once it has fully reached zero. "m:ss" under an
// hour, "h:mm:ss" from an hour on, after a minus sign U+2212 when below zero (never for -0).
// No value, a non-finite value or more than a year of seconds gives "—" (U+2014).
QString formatClockText(std::optional<double> seconds);

} // namespace veltrane
