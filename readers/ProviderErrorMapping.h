#pragma once

#include "model/SharedTimerError.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "resi/records/ResiStudioError.h"

#include <exception>

namespace veltrane {

// The one vocabulary a connection reports in: Planning Center and Resi errors map by case, a
// SharedTimerError passes through, and everything else (a transport failure, a body that does not
// decode, a cancellation the run did not ask for) is `connection`.
SharedTimerError::Case sharedTimerErrorCase(PlanningCenterError::Case code);
SharedTimerError::Case sharedTimerErrorCase(ResiStudioError::Case code);
SharedTimerError mapToSharedTimerError(std::exception_ptr error);

} // namespace veltrane
