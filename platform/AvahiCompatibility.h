#pragma once

namespace veltrane {

// Avahi's compatibility library (the Bonjour browser and advertiser) warns on stderr at every use
// unless AVAHI_COMPAT_NOWARN is set. Sets it unless it is set: call it at the start of main(),
// before any thread. Setting the environment while other threads read it can crash them (glibc's
// getenv is not safe against setenv, and GLib's D-Bus worker reads the environment), so nothing
// sets it later.
void quietAvahiCompatibilityWarnings();

} // namespace veltrane
