#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/URL.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace veltrane {

// Blocking: the numeric address texts a name stands for, in the resolver's order. Called on a
// pool thread, never on the main thread, so it must be safe to call from any thread. Throws
// SharedTimerError(connection) when the name does not resolve.
using AddressResolver = std::function<QStringList(const QString &host)>;

// The C library's resolver: IPv4 and IPv6 stream addresses, each written as numeric host text
// (duplicates kept; entries that cannot be written are skipped). A resolver error or an empty
// answer throws SharedTimerError(connection).
QStringList resolveWithSystem(const QString &host);

// How names are resolved: the resolver, and the clock and limit of the wait for it. The clock has
// no default: whoever resolves passes the one its own waits run on.
struct AddressResolution {
    AddressResolver resolver = resolveWithSystem;
    Clock &clock; // must outlive every resolution
    Duration timeout {10}; // past it: SharedTimerError(connection)
};

// Runs `resolution.resolver` off the main thread and resumes on the main thread with its answer.
// Its errors pass through; a wait past the time-out throws SharedTimerError(connection) and
// `token` ends the wait with Cancelled (a resolver call that is still running is left to finish
// and its answer dropped).
QCoro::Task<QStringList> resolveNumericAddresses(QString host, CancellationToken token, AddressResolution resolution);

// Returns when `url` may be read as a source on the local network; main thread. The host, as
// cleanedHost gives it (ASCII lower-cased, without "." or brackets at its ends), must pass
// isPrivateNetworkHost, else SharedTimerError(address). A ".local" name is resolved and every
// address it stands for must be private too: no address, a public one or a ".local" text refuses
// the whole name (address); a name that does not resolve throws connection. The host itself is
// never contacted.
QCoro::Task<void> requirePrivateNetworkHost(URL url, CancellationToken token, AddressResolution resolution);

} // namespace veltrane
