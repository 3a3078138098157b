#pragma once

#include "planningcenter/PlanningCenterCredential.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The OAuth token endpoint's wire format. A request is a form body; an answer is a JSON object:
//   {"access_token": text, "token_type": "bearer", "expires_in": seconds,
//    "refresh_token": text, "scope": "services ...", ...}
// A refresh answer may leave out "scope" and "refresh_token".
namespace veltrane {

using FormPairs = QList<std::pair<QString, QString>>;

// The most UTF-8 bytes of an access or refresh token.
inline constexpr qsizetype planningCenterTokenByteLimit = 8192;

// name=value pieces joined by "&", the names sorted; everything but A-Z, a-z, 0-9, "-", ".", "_"
// and "~" percent-encoded from UTF-8 (a space is %20). A name given twice keeps its last value.
QByteArray formURLEncodedBody(const FormPairs &pairs);

// The credential of a token answer received at `now`. `previous` is the credential being
// refreshed (none for a code exchange): its refresh token stands in for a missing one, its
// organization is kept, and only with it may "scope" be missing. Throws
// PlanningCenterError::response for an unusable answer and ::denied without the services scope.
PlanningCenterCredential parsePlanningCenterTokenResponse(const QJsonObject &object, const QString &clientID,
    const std::optional<PlanningCenterCredential> &previous, Date now);

} // namespace veltrane
