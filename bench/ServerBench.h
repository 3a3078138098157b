#pragma once

#include <QtGlobal>

namespace veltrane::bench {

// Where the overlay and the sharing server of the measured program listen.
constexpr quint16 overlayPort = 58143;
constexpr quint16 sharingPort = 48920;

// The two servers of a running program (process `pid`) with the HTML overlay on and sharing
// started, each route against nginx serving the bytes of its answer's body. Prints the figures,
// or a note when nginx or wrk is missing or a server does not answer.
void measureServers(qint64 pid);

} // namespace veltrane::bench
