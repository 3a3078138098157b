#pragma once

#include "planningcenter/PlanningCenterCredential.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrane {

// Where the account keeps its one credential (the keychain in the application). Each operation
// may throw (SharedTimerError::storage, or json::DecodingError from load) and may wait as long as
// the keychain does. Calls run in the order they were made, each whole before the next: a remove
// made while a save runs takes effect after it. Main thread only.
class PlanningCenterCredentialStoring {
public:
    virtual ~PlanningCenterCredentialStoring() = default;

    // The stored credential, or none.
    virtual QCoro::Task<std::optional<PlanningCenterCredential>> load() = 0;
    virtual QCoro::Task<void> save(PlanningCenterCredential credential) = 0;
    // Deleting when nothing is stored succeeds.
    virtual QCoro::Task<void> remove() = 0;
};

} // namespace veltrane
