/*
 * Polls one source in a coroutine loop and hands each batch of readings to the base class. start()
 * begins a run whose pollLoop checks the source once and then repeats guard, readOnce, report and
 * pause, while readOnce picks the read that fits the provider. The coroutines are static and hold
 * the connection weakly: they copy what they need, let go of their strong reference before
 * awaiting, and lock again before touching members. An error that leaves a read ends the run
 * through fail().
 */
#include "readers/ProviderConnection.h"

#include "model/LocalNetworkGuard.h"
#include "model/SourceAddressRules.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "network/records/TimerBroadcast.h"
#include "readers/PlanningCenterReadingClient.h"
#include "readers/ReaderURL.h"
#include "readers/ResiReadingClient.h"
#include "resi/records/ResiStudioTextRules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// The checks made once per run, before any request.
void checkSourceBeforeReading(const SharedTimerSource &source)
{
    requireCanonicalEndpoint(source.endpoint, source.provider);
    if (source.provider == SharedTimerProvider::resi) {
        const auto &selection = source.resiStudio;
        // A missing selection and an id that is not in canonical form fail alike.
        if (!selection || !isCanonicalUUIDString(selection->customerID) || !isCanonicalUUIDString(selection->venueID))
            throw SharedTimerError(SharedTimerError::unsupported);
    }
}

// Cloud services and Companion (whose reader applies the rule itself) skip the loop's guard, and
// so do the providers that may run on this machine when addressed as 127.0.0.1.
bool needsLocalNetworkGuard(const SharedTimerSource &source)
{
    switch (source.provider) {
    case SharedTimerProvider::planningCenter:
    case SharedTimerProvider::resi:
    case SharedTimerProvider::companion:
        return false;
    default:
        // Both conditions must hold: a provider that allows loopback is still guarded at another
        // host, and one that does not is guarded even here. The host is compared as text, so
        // "localhost" does not count.
        return !(allowsLoopback(source.provider) && source.endpoint.host() == u"127.0.0.1");
    }
}

} // namespace

ProviderConnection::ProviderConnection(SharedTimerSource source, TimerSecretStoring *secrets,
    std::shared_ptr<TimerReadHTTP> http, std::shared_ptr<PlanningCenterReadingClient> planning,
    std::shared_ptr<ResiReadingClient> resi, CompanionReaderFactory makeCompanion, Clock &clock)
    : m_source(std::move(source))
    , m_secrets(secrets)
    , m_http(std::move(http))
    , m_makeCompanion(std::move(makeCompanion))
    , m_clock(clock)
{
    // A caller may pass null; the connection then makes its own client, so the reads can use
    // m_http without a check.
    if (!m_http)
        m_http = std::make_shared<TimerReadHTTP>(makeTimerSession(clock));
    if (m_source.provider == SharedTimerProvider::planningCenter)
        m_planning = std::move(planning);
    if (m_source.provider == SharedTimerProvider::resi)
        m_resi = std::move(resi);
}

ProviderConnection::~ProviderConnection()
{
    // The tasks hold the connection only weakly, so they do not keep it alive and have to be
    // cancelled here.
    stop();
}

Duration ProviderConnection::pauseAfterRead(SharedTimerProvider provider)
{
    switch (provider) {
    case SharedTimerProvider::planningCenter:
        return Duration(10);
    case SharedTimerProvider::resi:
    case SharedTimerProvider::companion:
        return Duration(5);
    default:
        return Duration(2);
    }
}

void ProviderConnection::start()
{
    // beginRun() ends the old run by itself; stop() is needed for the computer name lookup, which
    // the base class does not know.
    stop();
    // weak_from_this() is empty unless a shared_ptr owns the connection, and the loop would then
    // return at its first lock.
    beginRun([weak = weak_from_this()](
                 quint64 generation, CancellationToken token) { return pollLoop(weak, generation, token); });
}

void ProviderConnection::stop()
{
    // Raises the generation before the name lookup is cancelled, so an answer arriving late no
    // longer counts as current.
    endRun();
    m_proComputerNameTask.cancel();
    m_proComputerNameTask = {};
}

QCoro::Task<void> ProviderConnection::pollLoop(Weak weak, quint64 generation, CancellationToken token)
{
    SharedTimerSource source;
    Clock *clock = nullptr;
    {
        // The strong reference lives only in this block. The clock pointer may be used after it,
        // because the clock outlives the tasks.
        const Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        source = self->m_source;
        clock = &self->m_clock;
        try {
            checkSourceBeforeReading(source);
        } catch (...) {
            self->fail(generation, token, std::current_exception());
            co_return;
        }
    }
    const bool guarded = needsLocalNetworkGuard(source);
    const Duration pause = pauseAfterRead(source.provider);

    for (;;) {
        QList<SharedTimerReading> readings;
        // Carried out of the handler so that one check of the run serves success and failure
        // alike. A read cancelled by stop() also arrives here as an exception and is then dropped
        // without a report.
        std::exception_ptr error;
        try {
            // Checked before every read and not just once per run, since a name may resolve to
            // another address later.
            if (guarded)
                co_await requirePrivateNetworkHost(source.endpoint, token, AddressResolution {.clock = *clock});
            readings = co_await readOnce(weak, token);
        } catch (...) {
            error = std::current_exception();
        }

        Self self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
        if (error) {
            self->fail(generation, token, error);
            co_return;
        }

        if (source.provider == SharedTimerProvider::planningCenter && self->m_planning) {
            const auto selection = self->m_planning->resolvedSelection();
            if (selection && selection->planMode == PlanningCenterPlanMode::automatic
                && self->onPlanningCenterSelection)
                self->onPlanningCenterSelection(*selection);
            // The callback may have stopped or restarted the connection, in which case these
            // readings belong to an ended run.
            if (!self->isCurrent(generation, token))
                co_return;
        }
        self->report(readings);
        // Released before the pause; the sleeping loop would otherwise keep the connection alive
        // for up to 10 s after its owner let go of it.
        self.reset();

        try {
            // The pause counts from the end of a read: with a read of 1 s and a pause of 2 s,
            // reads start 3 s apart.
            co_await clock->sleep(pause, token);
        } catch (const Cancelled &) {
            co_return;
        }
        self = weak.lock();
        if (!self || !self->isCurrent(generation, token))
            co_return;
    }
}

QCoro::Task<QList<SharedTimerReading>> ProviderConnection::readOnce(Weak weak, CancellationToken token)
{
    // The copies of the source and the clients let the connection be destroyed while a read is
    // still awaited.
    Self self = lockOrCancel(weak);
    const SharedTimerSource source = self->m_source;
    const auto planning = self->m_planning;
    const auto resi = self->m_resi;
    self.reset();

    QList<SharedTimerReading> readings;
    if (source.provider == SharedTimerProvider::planningCenter) {
        // Without a client there is no account to read with: the source reads as signed out.
        if (!planning)
            throw SharedTimerError(SharedTimerError::authentication);
        readings = co_await planning->fetchReadings(source, token);
    } else if (source.provider == SharedTimerProvider::resi) {
        if (!resi)
            throw SharedTimerError(SharedTimerError::unsupported);
        SharedTimerReading reading = co_await resi->fetchReading(source, token);
        readings.append(std::move(reading));
    } else if (source.provider == SharedTimerProvider::companion) {
        readings = co_await readCompanion(weak, token);
    } else if (source.provider == SharedTimerProvider::sharedTimers) {
        readings = co_await readSharedTimers(weak, token);
    } else if (source.provider == SharedTimerProvider::proPresenter) {
        readings = co_await readProPresenter(weak, token);
    } else {
        // The streaming providers have their own connection.
        throw SharedTimerError(SharedTimerError::unsupported);
    }
    co_return readings;
}

QCoro::Task<QList<SharedTimerReading>> ProviderConnection::readCompanion(Weak weak, CancellationToken token)
{
    Self self = lockOrCancel(weak);
    // The reader is built once and then kept. stop() does not clear it, so later runs use the same
    // one.
    if (!self->m_companion) {
        if (!self->m_makeCompanion)
            throw SharedTimerError(SharedTimerError::unsupported);
        self->m_companion = self->m_makeCompanion(self->m_http);
        if (!self->m_companion)
            throw SharedTimerError(SharedTimerError::unsupported);
    }
    const auto reader = self->m_companion;
    const SharedTimerSource source = self->m_source;
    self.reset();
    // Checked once the reader exists, so that a cancelled run does not begin a read.
    token.throwIfCancelled();
    co_return co_await reader->read(source, token);
}

QCoro::Task<QList<SharedTimerReading>> ProviderConnection::readSharedTimers(Weak weak, CancellationToken token)
{
    Self self = lockOrCancel(weak);
    const auto http = self->m_http;
    const SharedTimerSource source = self->m_source;
    Clock *clock = &self->m_clock;
    self.reset();

    // Uptime measures the round trip, while now() dates the readings. If this is 10.0 s and
    // `received` is 10.4 s, the latency is 0.2 s; the time spent decoding is part of it.
    const Duration sent = clock->uptime();
    const QByteArray body
        = co_await http->get(appendingPathComponent(source.endpoint, u"api/veltrane/v1/timers"_s), token);
    const TimerBroadcast broadcast = TimerBroadcast::decode(body);
    const Duration received = clock->uptime();
    const Date now = clock->now();
    // The answer is taken to be half a round trip old; a clock step never makes it younger.
    const double latency = std::max(0.0, (received - sent).count() / 2);
    co_return broadcast.makeReadings(source.id, now, true, latency);
}

} // namespace veltrane
