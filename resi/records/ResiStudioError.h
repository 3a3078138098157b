#pragma once

#include "platform/CaseError.h"

#include <QString>

namespace veltrane {

// The cases of ResiStudioError, which names them ResiStudioError::Case.
enum class ResiStudioErrorCase {
    signIn,
    rejected,
    response,
    network,
    denied,
    account,
    canceled,
};

// The errors of all Resi Studio code, each with the text the interface shows. The source
// connection maps them onto SharedTimerError before a Resi source reports a failure.
class ResiStudioError : public CaseError<ResiStudioError, ResiStudioErrorCase> {
public:
    using CaseError::CaseError;
    using enum ResiStudioErrorCase;

    // The text the interface shows for a case.
    static QString description(Case code);
};

} // namespace veltrane
