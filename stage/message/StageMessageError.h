#pragma once

#include "platform/CaseError.h"

#include <QString>

namespace veltrane {

// The cases of StageMessageError, which names them StageMessageError::Case.
enum class StageMessageErrorCase {
    port,
    response,
    changed,
    acknowledgement,
    unavailable,
};

// The error vocabulary of all Stage Message code: the stage client, the publisher, the
// watchdog supervisor and the watchdog program. errorDescription() is the text users see.
class StageMessageError : public CaseError<StageMessageError, StageMessageErrorCase> {
public:
    using CaseError::CaseError;
    using enum StageMessageErrorCase;

    // The text the interface shows for a case.
    static QString description(Case code);
};

} // namespace veltrane
