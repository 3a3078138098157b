#pragma once

#include "platform/URL.h"

#include <QStringView>

namespace veltrane {

// `base` with `component` ("v1/timers") added to its path after one "/", as a request address.
// The base's query and fragment are dropped (stored endpoints have none).
URL appendingPathComponent(const URL &base, QStringView component);

// `endpoint` with its port replaced.
URL replacingPort(const URL &endpoint, int port);

} // namespace veltrane
