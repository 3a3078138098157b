/*
 * Rejects a credential whose isValid() is false by throwing ResiStudioError::response; a valid one
 * passes without effect.
 */
#include "tests/support/FakeResiCredentialStore.h"

#include "resi/records/ResiStudioError.h"

namespace veltrane::testing {

void FakeResiCredentialStore::refuse(const ResiStudioCredential &credential) const
{
    if (!credential.isValid())
        throw ResiStudioError(ResiStudioError::response);
}

} // namespace veltrane::testing
