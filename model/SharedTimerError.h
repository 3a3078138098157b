#pragma once

#include "platform/CaseError.h"

#include <QString>

namespace veltrane {

// The cases of SharedTimerError, which names them SharedTimerError::Case.
enum class SharedTimerErrorCase {
    address,
    response,
    connection,
    authentication,
    unsupported,
    storage,
    rateLimited,
    permission,
    stale,
};

// The one error vocabulary for timer sources. Planning Center and Resi errors are mapped onto it
// before a connection reports them; the store shows errorDescription() as the source's error text.
class SharedTimerError : public CaseError<SharedTimerError, SharedTimerErrorCase> {
public:
    using CaseError::CaseError;
    using enum SharedTimerErrorCase;

    // The text the interface shows for a case.
    static QString description(Case code);
};

} // namespace veltrane
