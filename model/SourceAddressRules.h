#pragma once

#include "model/SharedTimerProvider.h"
#include "platform/URL.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace veltrane {

// The guard that local sources really are local. Apart from the three cloud bases and
// 127.0.0.1 for the providers that may run on this machine, an endpoint must name a private
// IPv4 address in canonical dotted form, a unique-local or link-local IPv6 literal, or a
// ".local" name. Everything here is pure and safe on any thread.
//
// Addresses are split with splitURL and judged part by part: QUrl would turn "192.168.001.5"
// or "0x7f.1" into addresses that pass.

// The canonical endpoint of a typed (or stored) address for a provider: trimmed, "http://"
// assumed ("tcp://" for CueTimer), host lower-cased, no user, password, query or fragment, the
// provider's default port written in when none was typed (so the result always carries one), no
// path except Stagetimer's "/v1" or "/api/v1". Idempotent: the result's text gives the same
// result. Throws SharedTimerError(address) for anything it refuses.
URL validateSourceEndpoint(QStringView text, SharedTimerProvider provider);

// The common cleaning of a local address: scheme lower-cased and one of `allowedSchemes` (given
// in lower case), host present, lower-cased and passing isLocalNetworkHost, port 1-65535 and
// dropped when it is the scheme's own (80 for http, 443 for https), no path but "/", no user,
// password, query or fragment. Throws SharedTimerError(address).
URL normalizeLocalEndpoint(QStringView text, const QStringList &allowedSchemes);

// A host as the host tests take it: ASCII lower-cased (a Unicode lower-casing would turn the
// Kelvin sign into "k"), with every ".", "[" and "]" removed from both ends: "Studio.Local." is
// "studio.local".
QString cleanedHost(QStringView host);

// The looser host test, on the host exactly as given (callers clean it with cleanedHost first):
// a dotted quad in 10/8, 172.16/12, 192.168/16 or 169.254/16 (leading zeros tolerated), an IPv6
// address in fc00::/7 or fe80::/10 (a "%zone" is ignored), a name ending in ".local", or a single
// label with a letter other than "localhost". A name's labels are 1 to 63 ASCII letters, digits
// and hyphens, with no hyphen at either end.
bool isLocalNetworkHost(QStringView host);

// The strict test every local endpoint passes: isLocalNetworkHost after cleaning, and then a
// ".local" name, an IPv6 literal or a canonical dotted quad (no leading zeros); single labels fail.
bool isPrivateNetworkHost(QStringView host);

// Whether a source of this provider may be addressed as http://127.0.0.1 on this machine.
bool allowsLoopback(SharedTimerProvider provider);

// The port written into an endpoint typed without one; none for Planning Center, whose endpoint
// is a fixed cloud address.
std::optional<int> defaultPort(SharedTimerProvider provider);

// The name shown for a source whose own name is empty.
QString defaultName(SharedTimerProvider provider);

} // namespace veltrane
