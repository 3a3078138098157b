#pragma once

#include "platform/CaseError.h"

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

    // The text the interface shows for each case.
    static constexpr auto texts = std::to_array<CaseText<Case>>({
        {address,
            u"Check the provider\u2019s private IP or .local address and port. Stagetimer also supports its "
            u"official HTTPS cloud API."},
        {response, u"The provider returned incomplete or unsupported timer data."},
        {connection,
            u"The source could not be reached. Check its API settings and this computer\u2019s network, then "
            u"reconnect."},
        {authentication, u"Sign in or check this source\u2019s API key and room."},
        {unsupported, u"This information or control is unavailable through the verified interface."},
        {storage, u"Secure credentials could not be saved. Try again once the keyring is unlocked."},
        {rateLimited, u"The provider asked us to slow down. Wait a moment before reconnecting."},
        {permission, u"This account cannot read the selected timer source. Check its provider permissions."},
        {stale, u"Wait for fresh source data before sending a control."},
    });
};

} // namespace veltrane
