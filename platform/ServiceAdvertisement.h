#pragma once

#include <QObject>

namespace veltrane {

// A service announced on the local network for as long as the object lives, and whether the
// announcement works. Main thread only.
class ServiceAdvertisement : public QObject {
    Q_OBJECT

public:
    enum class State {
        registering,
        registered,
        failed,
    };

    using QObject::QObject;

    virtual State state() const = 0;

Q_SIGNALS:
    void stateChanged();
};

} // namespace veltrane
