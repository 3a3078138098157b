#pragma once

#include "resi/records/ResiStudioCredentialStoring.h"
#include "tests/support/FakeCredentialStore.h"

namespace veltrane::testing {

// The Resi credential store in memory; like the keychain store it refuses an invalid credential
// with ResiStudioError::response, keeping what it holds.
class FakeResiCredentialStore final : public FakeCredentialStore<ResiStudioCredentialStoring, ResiStudioCredential> {
protected:
    void refuse(const ResiStudioCredential &credential) const override;
};

} // namespace veltrane::testing
