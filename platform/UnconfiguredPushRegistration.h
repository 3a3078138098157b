#pragma once

#include "platform/PushRegistration.h"

namespace veltrane {

// The registration on Linux: there is no push environment, so it is never configured, and
// registering starts nothing and reports nothing.
class UnconfiguredPushRegistration final : public PushRegistration {
    Q_OBJECT

public:
    using PushRegistration::PushRegistration;

    bool isConfigured() const override { return false; }
    void registerForRemoteNotifications() override { }
};

} // namespace veltrane
