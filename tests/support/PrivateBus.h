#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace veltrane::testing {

// A dbus-daemon of the test's own, listening on a socket in a temporary folder, so D-Bus peers
// (a stand-in logind) can be served without the machine's system bus. Stopped when destroyed.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();

    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False when the daemon did not start; the address is then empty.
    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

    // A new connection to the bus under `name` (unique within the test process).
    QDBusConnection connect(const QString &name) const;

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    mutable QStringList m_connections;
};

} // namespace veltrane::testing
