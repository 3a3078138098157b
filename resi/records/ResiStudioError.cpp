/*
 * Turns each Resi Studio error case into the sentence the interface shows, through one switch that
 * keeps no state.
 */
#include "resi/records/ResiStudioError.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QString ResiStudioError::description(Case code)
{
    switch (code) {
    case signIn:
        return u"Sign in to Resi Studio to update this countdown."_s;
    case rejected:
        return u"Resi rejected sign-in. Check the account in Resi Studio; additional verification "
               u"or single sign-on may require a different supported sign-in method."_s;
    case response:
        return u"Resi returned incomplete or unsupported decoder timing."_s;
    case network:
        return u"Resi Studio could not be reached. The last countdown may be out of date."_s;
    case denied:
        return u"This Resi account cannot read the selected venue or event."_s;
    case account:
        return u"This countdown belongs to another Resi organization. Sign in to that "
               u"organization."_s;
    case canceled:
        return u"Resi sign-in was canceled."_s;
    }
    // Reached only by a value outside the enumerators, since each case above returns. The result
    // is then a null QString, which a caller sees as empty text.
    return {};
}

} // namespace veltrane
