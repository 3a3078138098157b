#pragma once

#include "model/SharedTimerError.h"
#include "planningcenter/PlanningCenterCredentialStoring.h"

#include <optional>

namespace veltrane::testing {

// The Planning Center credential store in memory. Each operation can be made to fail with
// SharedTimerError::storage, changing nothing, as the keychain store does.
class FakePlanningCenterCredentialStore final : public PlanningCenterCredentialStoring {
public:
    std::optional<PlanningCenterCredential> load() override;
    void save(const PlanningCenterCredential &credential) override;
    void remove() override;

    std::optional<PlanningCenterCredential> stored;
    bool failLoad = false;
    bool failSave = false;
    bool failRemove = false;

    int saveCount() const { return m_saveCount; }
    int removeCount() const { return m_removeCount; }

private:
    int m_saveCount = 0;
    int m_removeCount = 0;
};

} // namespace veltrane::testing
