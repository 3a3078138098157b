#pragma once

#include "stage/MacStageOverlay.h"

#include <QList>

namespace veltrane {

// Until the overlay server is built: never listens and never becomes ready; records its calls
// and keeps the snapshot closure so that its answers can be asked for.
class MacStageOverlayStandIn final : public MacStageOverlay {
    Q_OBJECT

public:
    explicit MacStageOverlayStandIn(QString accessKey, QObject *parent = nullptr)
        : MacStageOverlay(parent)
        , accessKey(std::move(accessKey))
    {
    }

    bool ready() const override { return false; }
    std::optional<QString> error() const override { return std::nullopt; }
    void setSnapshot(SnapshotClosure closure) override { snapshot = std::move(closure); }
    void start(bool allowNetwork) override { starts.append(allowNetwork); }
    void stop() override { ++stops; }

    const QString accessKey;
    SnapshotClosure snapshot;
    // The allowNetwork of each start, in order.
    QList<bool> starts;
    int stops = 0;
};

} // namespace veltrane
