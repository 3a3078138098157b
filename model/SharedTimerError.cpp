/*
 * Maps each error case to the sentence shown for it, through one switch without a default label,
 * so that compilers which check enum switches can point out a case added without a text.
 */
#include "model/SharedTimerError.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QString SharedTimerError::description(Case code)
{
    // Every listed case returns from inside the switch, so none falls through into the next.
    switch (code) {
    case address:
        return u"Check the provider\u2019s private IP or .local address and port. Stagetimer also "
               u"supports its official HTTPS cloud API."_s;
    case response:
        return u"The provider returned incomplete or unsupported timer data."_s;
    case connection:
        return u"The source could not be reached. Check its API settings and the iPhone\u2019s "
               u"network, then reconnect."_s;
    case authentication:
        return u"Sign in or check this source\u2019s API key and room."_s;
    case unsupported:
        return u"This information or control is unavailable through the verified interface."_s;
    case storage:
        return u"Secure credentials could not be saved. Try again while the iPhone is unlocked."_s;
    case rateLimited:
        return u"The provider asked us to slow down. Wait a moment before reconnecting."_s;
    case permission:
        return u"This account cannot read the selected timer source. Check its provider "
               u"permissions."_s;
    case stale:
        return u"Wait for fresh source data before sending a control."_s;
    }
    // Only a value outside the listed cases gets here, and it gives a null string.
    return {};
}

} // namespace veltrane
