#pragma once

#include "platform/Date.h"

#include <QStringView>

#include <optional>

namespace veltrane {

// Reads an ISO 8601 internet date-time (RFC 3339) in its one extended form:
// "2024-03-10T09:15:00Z", "2024-03-10T09:15:00-05:00", or either with fractional seconds
// ("2024-03-10T09:15:00.250Z"). The date, an upper-case "T", the time and the zone designator
// (upper-case "Z" or a signed "HH:MM" offset) are all required: a date-time without a zone names no
// moment, so it gives nullopt rather than local time. Impossible dates and times, a leap second,
// year 0000 and anything around the text give nullopt too.
std::optional<Date> parseInternetDateTime(QStringView text);

} // namespace veltrane
