/*
 * Puts a default into the process environment; a value already there, even empty, stays.
 */
#include "platform/AvahiCompatibility.h"

#include <QtGlobal>

namespace veltrane {

void quietAvahiCompatibilityWarnings()
{
    if (!qEnvironmentVariableIsSet("AVAHI_COMPAT_NOWARN"))
        qputenv("AVAHI_COMPAT_NOWARN", "1");
}

} // namespace veltrane
