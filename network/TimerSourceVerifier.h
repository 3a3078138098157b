#pragma once

#include "model/LocalNetworkGuard.h"
#include "model/SharedTimerProvider.h"
#include "network/TimerDiscoveryTarget.h"
#include "network/TimerSourceMatch.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/HTTPSession.h"
#include "platform/URL.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltrane {

class CompanionTimerReader;
class TimerHTTP;
class TimerProbeConnection;
class TimerReadHTTP;
class TimerRequestBudget;
struct ClockAndBudgets;

namespace detail {
struct TimerSourceVerifierParts;
}

// Tells whether the server at an address really runs a timer source of a given provider, for
// the nearby-source search. Read-only towards the servers: GET requests, and TCP connections that
// are only read from, each bounded by short time-outs. The requests of one probe go one after
// the other, so a server that fails the first costs no further request.
//
// Main thread only. Several verifications may run at once; they share only the two HTTP
// sessions. The verifier may be destroyed while verifications run: each keeps what it uses until
// it ends, which its time-outs bound and a cancelled token brings about at once.
class TimerSourceVerifier final {
public:
    // The providers that can be verified, in the order the search probes them.
    static const QList<SharedTimerProvider> providers;

    // Both sessions: 1.2 s idle, 2 s for the whole exchange, the readers' body limit; like every
    // HTTPSession, no redirects, cookies, cache or proxy.
    static HTTPSession::Configuration sessionConfiguration();

    // `http` serves the JSON requests when given; otherwise one is made over a new session of
    // sessionConfiguration() on `clock`, with `budget` (no request here carries a token, so the
    // budget is never drawn on). The shared-feed and Companion requests always go through a
    // second new session. `resolver` resolves ".local" hosts for the local-network test. `clock`
    // and `budget` must outlive every verification.
    TimerSourceVerifier(Clock &clock, TimerRequestBudget &budget, std::shared_ptr<TimerHTTP> http = nullptr,
        AddressResolver resolver = resolveWithSystem);
    explicit TimerSourceVerifier(ClockAndBudgets &budgets, std::shared_ptr<TimerHTTP> http = nullptr);
    TimerSourceVerifier(const TimerSourceVerifier &) = delete;
    TimerSourceVerifier &operator=(const TimerSourceVerifier &) = delete;
    ~TimerSourceVerifier();

    // The first match at the target's endpoint, then at its fallback endpoint, each tried only
    // when its port accepts a TCP connection. A Stagetimer endpoint whose path is "/v1" that gives
    // nothing is tried once more at "/api/v1" (without another port test). Never throws: errors
    // count as no match, and a cancelled token gives none.
    QCoro::Task<std::optional<TimerSourceMatch>> verifyTarget(
        TimerDiscoveryTarget target, CancellationToken token = {});

    // The match of `provider` at `endpoint`. None, without any connection, for a provider that
    // cannot be verified, a host that is not private (only proPresenter, companion and
    // sharedTimers may use exactly "127.0.0.1") or an endpoint that is not already in normal form;
    // none when the answers do not identify the provider. Throws the error of the first failing
    // request, host test or CueTimer read, and Cancelled.
    QCoro::Task<std::optional<TimerSourceMatch>> verify(
        SharedTimerProvider provider, URL endpoint, CancellationToken token = {});

    // The CueTimer detail of the TCP feed at `endpoint` (port 31601 when it has none): read for at
    // most 1.2 s on the continuous clock, then SharedTimerError(connection).
    QCoro::Task<QString> probeCueTimer(URL endpoint, CancellationToken token = {});

    // The detail of the first frame on `connection` that identifies CueTimer. Reads chunks of at
    // most 8,192 bytes: more than 65,536 bytes in all throws SharedTimerError(response); an
    // error or the end of the stream throws SharedTimerError(connection), even when a valid frame
    // came in the same chunk.
    static QCoro::Task<QString> readCue(std::shared_ptr<TimerProbeConnection> connection, CancellationToken token = {});

private:
    // Held by every verification too.
    std::shared_ptr<const detail::TimerSourceVerifierParts> m_parts;
};

// Whether a TCP connection to the URL's host and explicit port is accepted within 0.4 s of
// uptime. No port, or a host that is not private (exactly "127.0.0.1" excepted), is no without
// any connection. Never throws; a cancelled token is no. The connection is always closed.
QCoro::Task<bool> isTCPPortOpen(URL url, CancellationToken token, AddressResolution resolution);

} // namespace veltrane
