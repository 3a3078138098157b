#pragma once

#include <QtGlobal>

#include <ctime>

namespace veltrane::testing {

// Pins what the locale-aware texts depend on, so tests can compare them exactly: the locale
// (en_US) and the time zone (US Central, written as a POSIX rule so no zone database is needed).
// Qt reads the locale once, so this must run before main: call it from a namespace-scope
// initializer of the test file.
inline bool pinLocaleAndTimeZone()
{
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("TZ", "CST6CDT,M3.2.0,M11.1.0");
    tzset();
    return true;
}

} // namespace veltrane::testing
