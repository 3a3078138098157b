/*
 * Turns an error code into the sentence shown to the user; sign-in stores that sentence as its
 * error text.
 */
#include "planningcenter/records/PlanningCenterError.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QString PlanningCenterError::description(Case code)
{
    // There is no default label, so a compiler that checks enum switches can point out a case
    // added without a text.
    switch (code) {
    case setup:
        return u"Planning Center sign-in has not been configured for this build."_s;
    case signedOut:
        return u"Sign in to Planning Center to refresh this clock."_s;
    case canceled:
        return u"Planning Center sign-in was canceled."_s;
    // The transport throws this code too, for a request outside its allow-list.
    case state:
        return u"The sign-in response could not be verified. Start sign-in again."_s;
    case response:
        return u"Planning Center returned incomplete or unsupported timing data."_s;
    case denied:
        return u"This account cannot read this Services plan. Check its Planning Center "
               u"permissions."_s;
    // Sign-in also uses this code when the browser link does not open or the exchange throws an
    // unfamiliar exception.
    case network:
        return u"Planning Center could not be reached. Showing the last reading."_s;
    case rateLimited:
        return u"Planning Center asked us to slow down. Wait before refreshing again."_s;
    case accountChanged:
        return u"This timer belongs to another Planning Center organization. Sign into that "
               u"organization or choose a new plan."_s;
    }
    return {};
}

} // namespace veltrane
