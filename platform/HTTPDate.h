#pragma once

#include "platform/Date.h"

#include <QByteArrayView>

#include <optional>

namespace veltrane {

// Reads an HTTP "Date" header in the one fixed form servers send, "Sun, 06 Nov 1994 08:49:37 GMT":
// an English day name, a comma, a two-digit day, an English month name, a four-digit year,
// HH:MM:SS and "GMT", each separated by one space, names spelled exactly so (the C locale, not
// the user's). Anything else (the obsolete forms, another zone, an impossible date or time, the
// year 0000) gives nullopt: a server clock that cannot be read is no error. The day name is not
// checked against the date.
std::optional<Date> parseHTTPDate(QByteArrayView text);

} // namespace veltrane
