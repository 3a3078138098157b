/*
 * Keeps one optional credential in memory; save and remove count the attempt before they may
 * throw, and a throw comes before the stored value changes, so a failed call leaves it intact.
 */
#include "tests/support/FakePlanningCenterCredentialStore.h"

namespace veltrane::testing {

std::optional<PlanningCenterCredential> FakePlanningCenterCredentialStore::load()
{
    if (failLoad)
        throw SharedTimerError(SharedTimerError::storage);
    return stored;
}

void FakePlanningCenterCredentialStore::save(const PlanningCenterCredential &credential)
{
    ++m_saveCount;
    if (failSave)
        throw SharedTimerError(SharedTimerError::storage);
    stored = credential;
}

void FakePlanningCenterCredentialStore::remove()
{
    ++m_removeCount;
    if (failRemove)
        throw SharedTimerError(SharedTimerError::storage);
    stored.reset();
}

} // namespace veltrane::testing
