/*
 * Writes a selection as JSON, reads it back, checks it and reduces it to a fingerprint text.
 * Reading and checking are separate steps: fromJSON does not apply the identifier and mode rules,
 * so a decoded selection has to go through isValidSelection before use.
 */
#include "planningcenter/records/PlanningCenterSelection.h"

#include "platform/Json.h"
#include "platform/Text.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

bool isIdentifierCharacter(QChar character)
{
    // Plain range tests are used because Unicode letter and digit tests would also accept accented
    // letters and non-Latin digits.
    const char16_t unit = character.unicode();
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')
        || unit == u'_' || unit == u'-';
}

std::optional<QString> decodeServiceTypeName(const QJsonObject &object)
{
    // A missing key gives an undefined value, so a missing, null or numeric name ends the same
    // way, as no name.
    const QJsonValue value = object.value(u"serviceTypeName");
    if (!value.isString())
        return std::nullopt;
    // Trimming comes first, so a name of spaces counts as absent and outer spaces use up none of
    // the 240 characters.
    const QString trimmed = trimmedWhitespaceAndNewlines(value.toString());
    if (trimmed.isEmpty())
        return std::nullopt;
    return graphemePrefix(trimmed, PlanningCenterSelection::serviceTypeNameLengthLimit);
}

} // namespace

QJsonObject PlanningCenterSelection::toJSON() const
{
    QJsonObject object {
        {u"organizationID"_s, organizationID},
        {u"serviceTypeID"_s, serviceTypeID},
        {u"planID"_s, planID},
        {u"planTimeID"_s, planTimeID},
        {u"countdownMode"_s, json::enumToJSON(countdownMode)},
        {u"serviceTimeMode"_s, json::enumToJSON(serviceTimeMode)},
        {u"planMode"_s, json::enumToJSON(planMode)},
    };
    if (serviceTypeName)
        object.insert(u"serviceTypeName"_s, *serviceTypeName);
    return object;
}

PlanningCenterSelection PlanningCenterSelection::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    PlanningCenterSelection selection;
    selection.organizationID = reader.string(u"organizationID");
    selection.serviceTypeID = reader.string(u"serviceTypeID");
    selection.planID = reader.string(u"planID");
    selection.planTimeID = reader.string(u"planTimeID");
    // Each mode falls back to the same default as its member initializer. A record without
    // planMode therefore reads as fixed and stays on its stored plan.
    selection.countdownMode = reader.optionalEnumeration<PlanningCenterCountdownMode>(u"countdownMode")
                                  .value_or(PlanningCenterCountdownMode::endItemOnTime);
    selection.serviceTimeMode = reader.optionalEnumeration<PlanningCenterServiceTimeMode>(u"serviceTimeMode")
                                    .value_or(PlanningCenterServiceTimeMode::automatic);
    selection.planMode
        = reader.optionalEnumeration<PlanningCenterPlanMode>(u"planMode").value_or(PlanningCenterPlanMode::fixed);
    // Read from the raw object rather than through the reader's string call, so a name of the
    // wrong type does not throw.
    selection.serviceTypeName = decodeServiceTypeName(reader.object());
    return selection;
}

bool isValidPlanningCenterID(const QString &identifier)
{
    // Every allowed character is one ASCII byte, so once the characters pass, the UTF-16 length
    // is the UTF-8 length.
    if (identifier.isEmpty() || identifier.size() > PlanningCenterSelection::identifierByteLimit)
        return false;
    // all_of is true for an empty range, which is why the empty text has to be refused beforehand.
    return std::all_of(identifier.cbegin(), identifier.cend(), isIdentifierCharacter);
}

bool isValidSelection(const PlanningCenterSelection &selection)
{
    // All four are required whatever the modes, so planTimeID must be valid even when the service
    // time is automatic.
    for (const QString *identifier :
        {&selection.organizationID, &selection.serviceTypeID, &selection.planID, &selection.planTimeID}) {
        if (!isValidPlanningCenterID(*identifier))
            return false;
    }
    // Only this pairing is refused; a fixed plan works with either service time mode.
    return !(selection.planMode == PlanningCenterPlanMode::automatic
        && selection.serviceTimeMode == PlanningCenterServiceTimeMode::fixed);
}

QString selectionFingerprint(const PlanningCenterSelection &selection)
{
    // A valid identifier cannot contain a colon, so the joined parts stay distinct: identifiers 12
    // and 3 give "12:3", while 1 and 23 give "1:23". Changing any mode also changes the text.
    return QStringList {selection.organizationID, selection.serviceTypeID, selection.planID, selection.planTimeID,
        rawValue(selection.countdownMode), rawValue(selection.serviceTimeMode), rawValue(selection.planMode)}
        .join(u':');
}

} // namespace veltrane
