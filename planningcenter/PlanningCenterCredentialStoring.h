#pragma once

#include "planningcenter/PlanningCenterCredential.h"

#include <optional>

namespace veltrane {

// Where the account keeps its one credential (the keychain in the application). Each operation
// may throw (SharedTimerError::storage, or json::DecodingError from load). Main thread only.
class PlanningCenterCredentialStoring {
public:
    virtual ~PlanningCenterCredentialStoring() = default;

    // The stored credential, or none.
    virtual std::optional<PlanningCenterCredential> load() = 0;
    virtual void save(const PlanningCenterCredential &credential) = 0;
    // Deleting when nothing is stored succeeds.
    virtual void remove() = 0;
};

} // namespace veltrane
