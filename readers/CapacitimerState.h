#pragma once

#include <QJsonObject>

namespace veltrane {

// The Capacitimer server's settings and timer objects as last received.
struct CapacitimerState {
    QJsonObject settings;
    QJsonObject timer;
};

} // namespace veltrane
