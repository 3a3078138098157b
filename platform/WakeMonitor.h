#pragma once

#include <QObject>

namespace veltrane {

// One merged signal for "the machine woke from sleep" and "this user's session became active
// again", delivered on the main thread.
class WakeMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~WakeMonitor() override = default;

Q_SIGNALS:
    void woke();
};

} // namespace veltrane
