#pragma once

#include "resi/records/ResiStudioCredential.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrane {

// Where the Resi account keeps its credential (the keychain in the application). Each call may wait as long
// as the keychain does. Calls run in the order they were made, each whole before the next: a remove
// made while a save runs takes effect after it. Main thread only.
class ResiStudioCredentialStoring {
public:
    virtual ~ResiStudioCredentialStoring() = default;

    // The stored credential as stored, valid or not (callers validate); nullopt when nothing is
    // stored. Throws the store's error.
    virtual QCoro::Task<std::optional<ResiStudioCredential>> load() = 0;
    // Replaces the stored credential. Throws ResiStudioError::response, storing nothing, for a
    // credential that fails isValid(); otherwise the store's error.
    virtual QCoro::Task<void> save(ResiStudioCredential credential) = 0;
    // Removes the stored credential; nothing stored is no error.
    virtual QCoro::Task<void> remove() = 0;
};

} // namespace veltrane
