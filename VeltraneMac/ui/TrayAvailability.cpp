/*
 * Asks Qt for the tray's presence on each call and turns several D-Bus signals into one change
 * signal. No answer is stored, so a receiver has to call isAvailable() again after the signal.
 */
#include "VeltraneMac/ui/TrayAvailability.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>

namespace veltrane {

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
} // namespace

SystemTrayAvailability::SystemTrayAvailability(QObject *parent)
    : TrayAvailability(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus isAvailable() still answers, but this object never announces a change.
    if (!bus.isConnected())
        return;
    auto *const watcher = new QDBusServiceWatcher(watcherService, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    // The watcher's signal carries the service name and its owners; the connected signal takes no
    // arguments, so they are dropped.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayAvailability::availabilityChanged);
    // A host (the panel's tray) may come and go while the watcher stays.
    for (const char *const name : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(watcherService, watcherPath, watcherService, QString::fromLatin1(name), this,
            SIGNAL(availabilityChanged()));
}

bool SystemTrayAvailability::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace veltrane
