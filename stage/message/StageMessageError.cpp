/*
 * Turns each Stage Message error case into one fixed sentence for the user, with no details of the
 * failure mixed in.
 */
#include "stage/message/StageMessageError.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QString StageMessageError::description(Case code)
{
    switch (code) {
    case port:
        return u"Enter the ProPresenter Network API port (1\u201365535)."_s;
    case response:
        return u"Could not read ProPresenter\u2019s Stage Message. Check its Network API and port."_s;
    case changed:
        return u"Stage Message was changed in ProPresenter. Sending stopped."_s;
    case acknowledgement:
        return u"ProPresenter did not confirm the Stage Message. Sending stopped."_s;
    case unavailable:
        return u"Choose a countdown with current timing before sending."_s;
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // about a case without text.
    return {};
}

} // namespace veltrane
