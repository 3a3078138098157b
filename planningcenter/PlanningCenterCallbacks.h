#pragma once

#include <QObject>
#include <QString>

namespace veltrane {

// Where the sign-in callback URLs that a second start of the program forwarded arrive (the
// single-instance server's callbackURLReceived). The application has one; the sign-in object
// that waits for its browser listens to it. Main thread only.
class PlanningCenterCallbacks final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    void deliver(const QString &url) { Q_EMIT received(url); }

Q_SIGNALS:
    void received(const QString &url);
};

} // namespace veltrane
