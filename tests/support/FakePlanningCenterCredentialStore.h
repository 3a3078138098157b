#pragma once

#include "planningcenter/PlanningCenterCredentialStoring.h"
#include "tests/support/FakeCredentialStore.h"

namespace veltrane::testing {

// The Planning Center credential store in memory.
using FakePlanningCenterCredentialStore
    = FakeCredentialStore<PlanningCenterCredentialStoring, PlanningCenterCredential>;

} // namespace veltrane::testing
