#pragma once

#include "model/PlanningCenterAccountState.h"

namespace veltrane::testing {

// No Planning Center account: for the peer programs, whose stores never sign in.
class SignedOutPlanningCenterAccount final : public PlanningCenterAccountState {
public:
    bool signedIn() const override { return false; }
    QUuid revision() const override { return {}; }
    std::optional<QString> credentialOrganizationID() const override { return std::nullopt; }
};

} // namespace veltrane::testing
