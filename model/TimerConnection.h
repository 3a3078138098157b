#pragma once

#include "model/SharedTimerError.h"
#include "model/SharedTimerReading.h"
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/URL.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

struct SharedTimerSource;

// One running reader of one source. Main thread only.
//
// Contract: no callback is called before start() or after stop(); onFailure is called at most
// once per start, after lastError() is set, and the connection never restarts itself (the store
// does). The owner sets the callbacks before start() and never reads them back; a connection
// simply never calls the ones it has no use for.
//
// Connections are owned through std::shared_ptr (the store holds the only strong reference) and
// may be destroyed right after stop(): their coroutines hold them weakly and check after every
// await.
class TimerConnection {
public:
    virtual ~TimerConnection() = default;

    // Every timer the source now reports.
    std::function<void(QList<SharedTimerReading>)> onReadings;
    // The connection met an error and has stopped; the error is in lastError().
    std::function<void()> onFailure;
    // A sign of life that carries no readings.
    std::function<void()> onContact;
    // A web page for the source became known.
    std::function<void(URL)> onBrowserURL;
    // The Planning Center plan and plan time the connection now follows.
    std::function<void(PlanningCenterSelection)> onPlanningCenterSelection;

    virtual std::optional<SharedTimerError> lastError() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Makes a new, not yet started connection for a source; never fails, touches no network.
using TimerConnectionFactory = std::function<std::shared_ptr<TimerConnection>(const SharedTimerSource &)>;

} // namespace veltrane
