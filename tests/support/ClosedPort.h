#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace veltrane::testing {

// A port of `address` on which nothing listens: it was free a moment ago and is closed again,
// so a connection to it is refused. 0 when no port could be had.
inline quint16 closedPort(const QHostAddress &address = QHostAddress::LocalHost)
{
    QTcpServer probe;
    probe.listen(address, 0);
    return probe.serverPort();
}

} // namespace veltrane::testing
