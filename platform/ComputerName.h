#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace veltrane {

// The name this computer shows to others: the pretty host name, else the host name, else
// "Veltrane Mac", trimmed and cut to its first 80 user-perceived characters.
QString computerName(const std::optional<QString> &prettyHostName, const QString &hostName);

// PRETTY_HOSTNAME of an /etc/machine-info text (environment-file lines, the value optionally
// in double or single quotes); none when absent or empty.
std::optional<QString> prettyHostNameFromMachineInfo(QByteArrayView text);

// computerName for this machine: /etc/machine-info and the kernel's host name.
QString systemComputerName();

} // namespace veltrane
