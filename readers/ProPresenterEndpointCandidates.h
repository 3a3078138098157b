#pragma once

#include "platform/URL.h"

#include <QList>
#include <QStringView>

namespace veltrane {

// The port ProPresenter's Network API often uses when the default (1025) is taken.
inline constexpr int proPresenterAlternatePort = 50001;

// The endpoints to try, in order, for a ProPresenter address and port as typed. With no port
// typed anywhere and plain http: the default port, then 50001. A typed port text (trimmed; ASCII
// digits only, 1-65535, leading zeros allowed) replaces the port; a port inside the address is
// used alone. Throws SharedTimerError(address) for an address or port it refuses.
QList<URL> proPresenterEndpointCandidates(QStringView address, QStringView port);

} // namespace veltrane
