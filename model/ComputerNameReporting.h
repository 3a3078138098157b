#pragma once

#include <QString>

#include <functional>

namespace veltrane {

// A connection that can tell the name of the computer it reads (ProPresenter's "version" answer).
// The polled connection implements it beside TimerConnection; the store sets the callback for
// ProPresenter sources only, before start(), under the same rules as the other callbacks.
class ComputerNameReporting {
public:
    virtual ~ComputerNameReporting() = default;

    std::function<void(QString)> onComputerName;
};

} // namespace veltrane
