#pragma once

#include "platform/CaseError.h"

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

    // The text the interface shows for each case.
    static constexpr auto texts = std::to_array<CaseText<Case>>({
        {setup, u"Planning Center sign-in has not been configured for this build."},
        {signedOut, u"Sign in to Planning Center to refresh this clock."},
        {canceled, u"Planning Center sign-in was canceled."},
        {state, u"The sign-in response could not be verified. Start sign-in again."},
        {response, u"Planning Center returned incomplete or unsupported timing data."},
        {denied, u"This account cannot read this Services plan. Check its Planning Center permissions."},
        {network, u"Planning Center could not be reached. Showing the last reading."},
        {rateLimited, u"Planning Center asked us to slow down. Wait before refreshing again."},
        {accountChanged,
            u"This timer belongs to another Planning Center organization. Sign into that organization or "
            u"choose a new plan."},
    });
};

} // namespace veltrane
