#pragma once

#include <QString>

namespace veltrane::logind {

// The names of systemd-logind on the system bus, shared by the keep-awake and wake layers.
inline const QString service = QStringLiteral("org.freedesktop.login1");
inline const QString managerPath = QStringLiteral("/org/freedesktop/login1");
inline const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
inline const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

} // namespace veltrane::logind
