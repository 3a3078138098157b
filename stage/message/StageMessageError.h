#pragma once

#include "platform/CaseError.h"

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

    // The text the interface shows for each case.
    static constexpr auto texts = std::to_array<CaseText<Case>>({
        {port, u"Enter the ProPresenter Network API port (1\u201365535)."},
        {response, u"Could not read ProPresenter\u2019s Stage Message. Check its Network API and port."},
        {changed, u"Stage Message was changed in ProPresenter. Sending stopped."},
        {acknowledgement, u"ProPresenter did not confirm the Stage Message. Sending stopped."},
        {unavailable, u"Choose a countdown with current timing before sending."},
    });
};

} // namespace veltrane
