#pragma once

#include "readers/LiveTimerProvider.h"
#include "readers/StagetimerState.h"

#include <QJsonValue>

#include <memory>
#include <optional>

namespace veltrane {

// A Stagetimer room: its key from the secret store, its timers and status over the room's HTTP
// API, then its socket.io stream, whose events update what is held and report the room's timers.
// The room's key travels as the bearer token and inside the login packet only. Rooms on
// Stagetimer's own cloud host skip the local-network rule. Main thread only.
class StagetimerLiveProvider final : public LiveTimerProvider,
                                     public std::enable_shared_from_this<StagetimerLiveProvider> {
public:
    // `secrets` (the room's key) and `http` must outlive the provider.
    StagetimerLiveProvider(
        SharedTimerSource source, TimerSecretStoring *secrets, std::shared_ptr<TimerHTTP> http, Clock &clock);

    bool needsLocalNetworkGuard() const override;
    // Loads the key (throws SharedTimerError(authentication) without a key or a room), the
    // timers and the status, reports them, then looks up the controller link.
    QCoro::Task<std::optional<LiveTimerStreamAddress>> open(LiveTimerRun run) override;
    QCoro::Task<void> step(LiveTimerRun run, QByteArray message) override;
    // Reloads the status once it is older than LiveTimerConnection::statusRefreshInterval.
    QCoro::Task<void> refresh(LiveTimerRun run) override;
    // Every call carries the room as "room_id", first.
    URL apiURL(const QString &path, const QList<std::pair<QString, QString>> &extraItems = {}) const override;

private:
    using Self = std::shared_ptr<StagetimerLiveProvider>;
    using Weak = std::weak_ptr<StagetimerLiveProvider>;

    static QCoro::Task<std::optional<LiveTimerStreamAddress>> prepare(Weak weak, LiveTimerRun run);
    static QCoro::Task<QJsonValue> request(Weak weak, QString path, bool wait, CancellationToken token);
    static QCoro::Task<void> loadCatalog(Weak weak, CancellationToken token);
    static QCoro::Task<void> loadStatus(Weak weak, bool wait, CancellationToken token);
    static QCoro::Task<void> handleMessage(Weak weak, LiveTimerRun run, QByteArray message);
    static QCoro::Task<void> refreshStatus(Weak weak, LiveTimerRun run);
    QList<SharedTimerReading> readings() const;

    TimerSecretStoring *m_secrets;
    std::shared_ptr<TimerHTTP> m_http;
    std::optional<QString> m_key; // loaded by every run
    StagetimerState m_state;
    // On the monotonic uptime: these only measure intervals.
    std::optional<Duration> m_lastCatalog;
    std::optional<Duration> m_lastStatus;
};

} // namespace veltrane
