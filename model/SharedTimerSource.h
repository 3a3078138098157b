#pragma once

#include "model/SharedTimerProvider.h"
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/URL.h"
#include "resi/records/ResiStudioSelection.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

// One outside timer source the user configured. Secrets (a Stagetimer API key) never live here;
// they are in the per-source secret store. Text limits count user-perceived characters.
struct SharedTimerSource {
    static constexpr qsizetype nameLengthLimit = 256;
    static constexpr qsizetype roomIDLengthLimit = 128;

    QUuid id;
    // Always validateSourceEndpoint's result for `provider` in a valid source.
    URL endpoint;
    // Empty stands for the provider's default name.
    QString name;
    SharedTimerProvider provider = SharedTimerProvider::ontime;
    // A Stagetimer room; empty for the other providers.
    QString roomID;
    // ProPresenter: also read the video countdown.
    bool includeVideo = false;
    // A separate WebSocket port (Capacitimer), 1-65535 in a valid source.
    std::optional<int> webSocketPort;
    std::optional<PlanningCenterSelection> planningCenter;
    std::optional<ResiStudioSelection> resiStudio;

    // Whether a stored source may be loaded: limits, a canonical endpoint, and the selection its
    // provider needs.
    bool isValid() const;

    // The name shown for the source.
    QString displayName() const;

    // Tells whether two sources connect the same way: provider, endpoint, room, the selections
    // (without the service type name) and the WebSocket port; the name and includeVideo take no
    // part.
    QString fingerprint() const;

    // Every field but the optional ones always; those only when present.
    QJsonObject toJSON() const;
    // Throws json::DecodingError. `id`, `endpoint` (an absolute URL text) and `name` are
    // required; a missing provider is ontime (libraries older than the other providers), a
    // missing roomID empty, a missing includeVideo false. Checks no limits: callers run isValid().
    static SharedTimerSource fromJSON(const QJsonValue &value);

    // All nine fields; texts compare under canonical equivalence.
    bool operator==(const SharedTimerSource &other) const;
};

} // namespace veltrane
