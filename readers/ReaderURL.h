#pragma once

#include "model/SharedTimerProvider.h"
#include "platform/URL.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace veltrane {

// `base` with `component` ("v1/timers") added to its path after one "/", as a request address.
// The base's query and fragment are dropped (stored endpoints have none).
URL appendingPathComponent(const URL &base, QStringView component);

// The WebSocket address on `endpoint`'s host: wss for an https endpoint, ws otherwise, `port` (the
// endpoint's own when none), `path` and `query` (none: no query). Built from the endpoint's parts,
// so the host keeps its spelling (an IPv6 zone stays "%25en0"; QUrl::setHost would encode it
// twice). Throws SharedTimerError(address) for a port outside 1 to 65535 or when no valid
// address can be formed.
QUrl webSocketURL(const URL &endpoint, std::optional<qint64> port, const QString &path,
    const std::optional<QString> &query = std::nullopt);

// `endpoint` with its port replaced.
URL replacingPort(const URL &endpoint, int port);

// Throws SharedTimerError(address) unless `endpoint` is already the form validateSourceEndpoint
// gives it for `provider`: an endpoint is read only as the rules would save it, never rewritten.
void requireCanonicalEndpoint(const URL &endpoint, SharedTimerProvider provider);

} // namespace veltrane
