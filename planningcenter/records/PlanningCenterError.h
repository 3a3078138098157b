#pragma once

#include "platform/CaseError.h"

#include <QString>

namespace veltrane {

// The cases of PlanningCenterError, which names them PlanningCenterError::Case.
enum class PlanningCenterErrorCase {
    setup,
    signedOut,
    canceled,
    state,
    response,
    denied,
    network,
    rateLimited,
    accountChanged,
};

// The errors of all Planning Center code, each with the text the interface shows. The source
// connection maps them onto SharedTimerError before a Planning Center source reports a failure.
class PlanningCenterError : public CaseError<PlanningCenterError, PlanningCenterErrorCase> {
public:
    using CaseError::CaseError;
    using enum PlanningCenterErrorCase;

    // The text the interface shows for a case.
    static QString description(Case code);
};

} // namespace veltrane
