#pragma once

#include <QObject>

namespace veltrane {

// Tells when the application becomes the active one (the user switched to it). The
// application feeds it from QGuiApplication::applicationStateChanged; tests emit it by hand.
class ApplicationActivity : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ApplicationActivity() override = default;

Q_SIGNALS:
    void becameActive();
};

} // namespace veltrane
