#pragma once

#include "platform/URL.h"
#include "stage/StageOverlayClock.h"
#include "stage/StageOverlayStyle.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace veltrane {

// The HTML overlay server: serves the overlay page and its state, which it asks of the
// `snapshot` closure on every request. Main thread only; changed() after every change of
// ready() or error(), errorChanged() after a change of error().
class MacStageOverlay : public QObject {
    Q_OBJECT

public:
    // (is a preview request) -> the clock and the style to send.
    using SnapshotClosure = std::function<std::pair<StageOverlayClock, StageOverlayStyle>(bool isPreview)>;

    static constexpr quint16 port = 58143;

    using QObject::QObject;
    ~MacStageOverlay() override = default;

    // The listener is ready.
    virtual bool ready() const = 0;
    // The text a failed start left; cleared when a start, or its retry after a port in use,
    // listens.
    virtual std::optional<QString> error() const = 0;
    virtual void setSnapshot(SnapshotClosure snapshot) = 0;
    // Stops first, then listens on every interface (allowNetwork) or on 127.0.0.1 only.
    virtual void start(bool allowNetwork) = 0;
    virtual void stop() = 0;
    // Where other machines on the local network reach the page, computed afresh on each call.
    virtual QList<URL> networkURLs() const = 0;

Q_SIGNALS:
    void changed();
    void errorChanged(const std::optional<QString> &error);
};

} // namespace veltrane
