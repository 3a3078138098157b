#pragma once

#include "platform/CaseError.h"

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

    // The text the interface shows for each case.
    static constexpr auto texts = std::to_array<CaseText<Case>>({
        {signIn, u"Sign in to Resi Studio to update this countdown."},
        {rejected,
            u"Resi rejected sign-in. Check the account in Resi Studio; additional verification or single sign-on "
            u"may require a different supported sign-in method."},
        {response, u"Resi returned incomplete or unsupported decoder timing."},
        {network, u"Resi Studio could not be reached. The last countdown may be out of date."},
        {denied, u"This Resi account cannot read the selected venue or event."},
        {account, u"This countdown belongs to another Resi organization. Sign in to that organization."},
        {canceled, u"Resi sign-in was canceled."},
    });
};

} // namespace veltrane
