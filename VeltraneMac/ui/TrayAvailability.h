#pragma once

#include <QObject>

namespace veltrane {

// Whether the desktop has a tray to show the program's icon in, and when that may have changed.
// Without a tray, closing the main window must quit: nothing else would be left to reach the
// program by. Main thread only.
class TrayAvailability : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isAvailable() const = 0;

Q_SIGNALS:
    // The answer may differ now; read it again.
    void availabilityChanged();
};

// The desktop's answer (QSystemTrayIcon::isSystemTrayAvailable()), asked again whenever the
// session's StatusNotifier watcher or one of its hosts comes or goes.
class SystemTrayAvailability final : public TrayAvailability {
    Q_OBJECT

public:
    explicit SystemTrayAvailability(QObject *parent = nullptr);

    bool isAvailable() const override;
};

} // namespace veltrane
