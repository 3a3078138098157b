/*
 * Reads the client identifier from the build settings and judges whether it can be used for
 * sign-in. The character test works on Unicode scalars, while the length limit counts graphemes.
 */
#include "planningcenter/PlanningCenterOAuthConfiguration.h"

#include "BuildSettings.h"
#include "platform/Text.h"

#include <QChar>
#include <QList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

bool isAllowedScalar(char32_t scalar)
{
    // These two are punctuation by category, so the switch below would refuse them.
    if (scalar == U'-' || scalar == U'_')
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

bool PlanningCenterOAuthConfiguration::isUsable() const
{
    // An "e" followed by a combining accent takes one of the 256 places, though both of its
    // scalars are examined by the last test.
    return !clientID.isEmpty() && graphemeCount(clientID) <= clientIDLengthLimit && !clientID.contains(u"$("_s)
        && !containsDisallowedClientIDCharacter(clientID);
}

bool containsDisallowedClientIDCharacter(QStringView clientID)
{
    // A lone surrogate, no Unicode scalar, comes out as U+FFFD, a symbol: disallowed too.
    const QList<uint> scalars = clientID.toUcs4();
    return !std::all_of(
        scalars.cbegin(), scalars.cend(), [](uint scalar) { return isAllowedScalar(char32_t(scalar)); });
}

QString readPlanningCenterClientID()
{
    // Bytes that are not UTF-8 decode to U+FFFD, which isUsable then refuses.
    return trimmedWhitespaceAndNewlines(QString::fromUtf8(build::planningCenterClientID));
}

} // namespace veltrane
