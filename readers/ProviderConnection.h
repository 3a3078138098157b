#pragma once

#include "model/ComputerNameReporting.h"
#include "model/SharedTimerSource.h"
#include "platform/Clock.h"
#include "platform/SharedTask.h"
#include "readers/CompanionReading.h"
#include "readers/ProPresenterTimerRecords.h"
#include "readers/ReaderConnection.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace veltrane {

class PlanningCenterReadingClient;
class ResiReadingClient;
class TimerReadHTTP;
class TimerSecretStoring;

// Reads one source by polling: one read, a fixed pause (Planning Center 10 s, Resi and Companion
// 5 s, ProPresenter and another Mac's feed 2 s), the next read, until stop() or the first error,
// which is reported once; the connection never retries (the store decides). onContact and onBrowserURL are
// never called.
//
// Main thread only. Must be owned by a std::shared_ptr (std::make_shared): its tasks hold it
// weakly and check, after every await, that it still exists and that their run is still the
// current one, so it may be destroyed right after stop().
class ProviderConnection final : public ReaderConnection,
                                 public ComputerNameReporting,
                                 public std::enable_shared_from_this<ProviderConnection> {
public:
    // `planning` is kept only for a planningCenter source and `resi` only for a resi source;
    // `makeCompanion` builds the Companion reader on the first Companion read. Any of them may be
    // null, and a read that needs a missing one fails with `unsupported` (a missing Planning
    // Center client with `authentication`: no account to read with). `secrets` is kept for
    // the creator's sake; no read consults it. `clock` (pauses, catalogue age, round trips, and
    // the local-network guard's wait) must outlive the connection and its tasks.
    ProviderConnection(SharedTimerSource source, TimerSecretStoring *secrets, std::shared_ptr<TimerReadHTTP> http,
        std::shared_ptr<PlanningCenterReadingClient> planning, std::shared_ptr<ResiReadingClient> resi,
        CompanionReaderFactory makeCompanion, Clock &clock);
    ~ProviderConnection() override;

    // Restarts a running connection; clears lastError().
    void start() override;
    // Ends the run silently: whatever it awaits is cancelled and its result dropped.
    void stop() override;

    const SharedTimerSource &source() const { return m_source; }

    // The pause after a successful read of this provider.
    static Duration pauseAfterRead(SharedTimerProvider provider);

private:
    using Self = std::shared_ptr<ProviderConnection>;
    using Weak = std::weak_ptr<ProviderConnection>;

    static QCoro::Task<void> pollLoop(Weak weak, quint64 generation, CancellationToken token);
    static QCoro::Task<QList<SharedTimerReading>> readOnce(Weak weak, CancellationToken token);
    static QCoro::Task<QList<SharedTimerReading>> readSharedTimers(Weak weak, CancellationToken token);
    static QCoro::Task<QList<SharedTimerReading>> readCompanion(Weak weak, CancellationToken token);

    // ProPresenter (ProviderConnectionProPresenter.cpp).
    static QCoro::Task<QList<SharedTimerReading>> readProPresenter(Weak weak, CancellationToken token);
    static QCoro::Task<QList<SharedTimerReading>> appendProPresenterVideoCountdown(
        Weak weak, QList<SharedTimerReading> readings, CancellationToken token);
    void fetchProPresenterComputerName(const CancellationToken &runToken);

    SharedTimerSource m_source;
    TimerSecretStoring *m_secrets;
    std::shared_ptr<TimerReadHTTP> m_http;
    std::shared_ptr<PlanningCenterReadingClient> m_planning;
    std::shared_ptr<ResiReadingClient> m_resi;
    CompanionReaderFactory m_makeCompanion;
    std::shared_ptr<CompanionReading> m_companion;
    Clock &m_clock;

    // ProPresenter: when the catalogue was last read (continuous time) and its decoded entries.
    std::optional<Duration> m_catalogTime;
    QList<ProTimerDefinition> m_proDefinitions;
    SharedTask<void> m_proComputerNameTask;
};

} // namespace veltrane
