/*
 * Writes a bus configuration into the temporary folder, starts dbus-daemon on it and reads back
 * the address the daemon prints. Each early return leaves that address empty, which isRunning()
 * reports as false. connect() opens named connections to the address, and the destructor drops
 * them before it stops the daemon.
 */
#include "tests/support/PrivateBus.h"

#include <QFile>

namespace veltrane::testing {

PrivateBus::PrivateBus()
{
    if (!m_folder.isValid())
        return;
    // Everyone on this bus is the test itself: every name may be owned and every call made.
    const QString configPath = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                     .arg(m_folder.filePath(QStringLiteral("bus")))
                     .toUtf8());
    // Closing flushes the buffered text, so the daemon finds the whole configuration when it
    // starts.
    config.close();

    // With --nofork the daemon stays this QProcess's own child, so terminate() reaches it.
    m_daemon.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(5000))
        return;
    // The address line comes once the daemon listens.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
    if (m_daemon.canReadLine())
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString &name) const
{
    // Qt keeps a named connection until disconnectFromBus(), so the destructor needs the name.
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

} // namespace veltrane::testing
