#pragma once

#include "planningcenter/records/PlanningCenterCountdownMode.h"
#include "planningcenter/records/PlanningCenterPlanMode.h"
#include "planningcenter/records/PlanningCenterServiceTimeMode.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace veltrane {

// The stored choice behind a Planning Center source: which organization, service type, plan and
// plan time it follows, and the three modes. Kept inside the library's source records. The four
// identifiers are Planning Center's JSON:API ids as text.
struct PlanningCenterSelection {
    // serviceTypeName is cut to this many user-perceived characters when decoded.
    static constexpr qsizetype serviceTypeNameLengthLimit = 240;
    // The most UTF-8 bytes of one identifier.
    static constexpr qsizetype identifierByteLimit = 100;

    QString organizationID;
    QString serviceTypeID;
    QString planID;
    QString planTimeID;
    PlanningCenterCountdownMode countdownMode = PlanningCenterCountdownMode::endItemOnTime;
    PlanningCenterServiceTimeMode serviceTimeMode = PlanningCenterServiceTimeMode::automatic;
    PlanningCenterPlanMode planMode = PlanningCenterPlanMode::fixed;
    // Display name only; absent rather than empty.
    std::optional<QString> serviceTypeName;

    // Writes the values as they are (no validation, no trimming); no "serviceTypeName" key when
    // the name is absent.
    QJsonObject toJSON() const;
    // Throws json::DecodingError. Libraries written before the modes existed lack them, so a
    // missing or null mode takes its default; an unknown mode text fails. A damaged name is
    // dropped rather than failing the source. Does not check validity: callers run
    // isValidSelection().
    static PlanningCenterSelection fromJSON(const QJsonValue &value);

    bool operator==(const PlanningCenterSelection &) const = default;
};

// A Planning Center id as this program accepts it: 1 to 100 bytes of ASCII letters, digits, "_"
// and "-".
bool isValidPlanningCenterID(const QString &identifier);

// Guards every use of a selection: each identifier passes isValidPlanningCenterID, and no
// automatic plan mode with a fixed service time (plan following cannot keep a service time id
// across plans).
bool isValidSelection(const PlanningCenterSelection &selection);

// "org:serviceType:plan:planTime:countdownMode:serviceTimeMode:planMode"; the name takes no part.
QString selectionFingerprint(const PlanningCenterSelection &selection);

} // namespace veltrane
