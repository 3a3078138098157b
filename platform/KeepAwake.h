#pragma once

#include <QString>

namespace veltrane {

// Keeps the machine from idle sleep while the user has work running (a countdown on stage).
// begin() while held does nothing; end() while not held does nothing. Main thread only. Where
// the system offers no such facility it does nothing and reports nothing.
class KeepAwake {
public:
    virtual ~KeepAwake() = default;

    virtual void begin(const QString &reason) = 0;
    virtual void end() = 0;
    virtual bool isHeld() const = 0;
};

} // namespace veltrane
