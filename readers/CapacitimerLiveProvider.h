#pragma once

#include "readers/CapacitimerState.h"
#include "readers/LiveTimerProvider.h"

#include <QJsonObject>

#include <memory>

namespace veltrane {

// A Capacitimer server's one timer: settings and timer over HTTP before the socket opens (the
// first reading comes before the socket exists), pushed updates on it, and a timer poll after
// every answered ping. Main thread only.
class CapacitimerLiveProvider final : public LiveTimerProvider,
                                      public std::enable_shared_from_this<CapacitimerLiveProvider> {
public:
    // `http` must outlive the provider.
    CapacitimerLiveProvider(SharedTimerSource source, std::shared_ptr<TimerHTTP> http, Clock &clock);

    QCoro::Task<std::optional<LiveTimerStreamAddress>> open(LiveTimerRun run) override;
    QCoro::Task<void> step(LiveTimerRun run, QByteArray message) override;
    QCoro::Task<void> refresh(LiveTimerRun run) override;

private:
    using Self = std::shared_ptr<CapacitimerLiveProvider>;
    using Weak = std::weak_ptr<CapacitimerLiveProvider>;

    static QCoro::Task<std::optional<LiveTimerStreamAddress>> prepare(Weak weak, LiveTimerRun run);
    static QCoro::Task<void> pollTimer(Weak weak, LiveTimerRun run);
    void replaceTimer(QJsonObject timer);
    // Throws SharedTimerError(response) for a timer that cannot be read.
    SharedTimerReading reading() const;

    std::shared_ptr<TimerHTTP> m_http;
    CapacitimerState m_state;
    // Counts every replacement of the timer, so a poll can tell whether a push came while it was
    // under way; a wall-clock stamp cannot (two in one tick, or a clock set back).
    quint64 m_timerUpdates = 0;
};

} // namespace veltrane
