/*
 * Finds out whether a source of a given provider answers at an address, and describes it as a
 * match. A target first has to pass a short TCP port test; then verifyWith() checks the address
 * and asks in the provider's own way: through the Companion reader, a raw CueTimer stream, a
 * broadcast feed or a series of JSON requests whose answers are recognised together. Below
 * verifyTarget() a failed probe becomes an empty result, while verify() and probeCueTimer() let
 * exceptions through. The coroutines share one immutable set of clients, each holding it by
 * shared_ptr, so a probe under way doesn't need the verifier itself.
 */
#include "network/TimerSourceVerifier.h"

#include "model/ClockAndBudgets.h"
#include "model/ClockText.h"
#include "model/SharedTimerError.h"
#include "model/SharedTimerSource.h"
#include "model/SourceAddressRules.h"
#include "model/TimerHTTP.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "network/CompanionTimerReader.h"
#include "network/ProviderIdentificationRules.h"
#include "network/TimerProbeConnection.h"
#include "network/records/TimerBroadcast.h"
#include "readers/CueTimerFrames.h"
#include "readers/ReaderURL.h"

#include <QJsonValue>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace detail {
// The clock is held by reference and has to outlive every probe; the clients live until the last
// coroutine holding these parts ends.
struct TimerSourceVerifierParts {
    Clock &clock;
    AddressResolver resolver;
    std::shared_ptr<TimerHTTP> http;
    std::shared_ptr<TimerReadHTTP> readHTTP;
    std::shared_ptr<CompanionTimerReader> companion;

    AddressResolution resolution() const { return AddressResolution {resolver, clock}; }
};
} // namespace detail

namespace {

using Parts = std::shared_ptr<const detail::TimerSourceVerifierParts>;
using Match = std::optional<TimerSourceMatch>;

constexpr Duration portTestLimit {0.4};
// Covers the connecting and all reads together, not each read.
constexpr Duration cueTimerLimit {1.2};
constexpr qint64 cueTimerChunkLimit = 8192;
constexpr qint64 cueTimerByteLimit = 65'536;
constexpr int cueTimerDefaultPort = 31601;
constexpr qsizetype previewLimit = 4;

// The JSON requests of the HTTP probes, in order, as paths below the endpoint. Stagetimer's is
// its API root: the endpoint with an empty component, so "/v1/".
QStringList requestPaths(SharedTimerProvider provider)
{
    // The order is a contract with identifyAnswers(), which takes the answers by position: for
    // Capacitimer 0 is the status, 1 the timer and 2 the settings. Providers with no paths here
    // are handled in verifyWith() before it asks for them.
    switch (provider) {
    case SharedTimerProvider::proPresenter:
        return {u"version"_s, u"v1/timers"_s};
    case SharedTimerProvider::ontime:
        return {u"api/version"_s, u"api/poll"_s};
    case SharedTimerProvider::stagetimer:
        return {u""_s};
    case SharedTimerProvider::capacitimer:
        return {u"api/server/status"_s, u"api/timer"_s, u"api/settings"_s};
    default:
        return {};
    }
}

TimerSourceMatch makeMatch(SharedTimerProvider provider, const URL &endpoint, const QString &detail,
    const QStringList &previews = {}, const std::optional<QString> &computerName = std::nullopt)
{
    return TimerSourceMatch {provider, endpoint, detail, previews, computerName};
}

Match identifyAnswers(SharedTimerProvider provider, const URL &endpoint, const QList<QJsonValue> &answers)
{
    TimerSourceMatch match = makeMatch(provider, endpoint, {});
    switch (provider) {
    case SharedTimerProvider::proPresenter: {
        const auto identity = identifyProPresenter(answers.value(0), answers.value(1));
        if (!identity)
            return std::nullopt;
        match.detail = identity->detail;
        match.computerName = identity->computerName;
        return match;
    }
    case SharedTimerProvider::ontime:
        if (const auto detail = identifyOntime(answers.value(0), answers.value(1))) {
            match.detail = *detail;
            return match;
        }
        return std::nullopt;
    case SharedTimerProvider::stagetimer:
        if (const auto detail = identifyStagetimer(answers.value(0))) {
            match.detail = *detail;
            return match;
        }
        return std::nullopt;
    case SharedTimerProvider::capacitimer:
        if (const auto detail = identifyCapacitimer(answers.value(0), answers.value(1), answers.value(2))) {
            match.detail = *detail;
            return match;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// What a shared clock shows now: carried forward from its sample while it runs.
std::optional<double> valueNow(const SharedTimerReading &reading, Date now)
{
    if (!reading.available || !reading.seconds)
        return std::nullopt;
    // A reading that stands still is shown as sampled; the minimum below applies to carried values
    // alone.
    if (!reading.extrapolate
        || (reading.state != SharedTimerState::running && reading.state != SharedTimerState::overtime))
        return reading.seconds;
    // With 10 s sampled 3 s ago at rate 1, an elapsed clock shows 13 and any other 7; from 2 s the
    // latter gives -1, or 0 if the minimum is 0. A sample time ahead of `now` counts as no time
    // passed, so the clock never moves backwards.
    const double moved = std::max(0.0, (now - reading.sampledAt).count()) * reading.rate;
    double value = reading.metric == SharedTimerMetric::elapsed ? *reading.seconds + moved : *reading.seconds - moved;
    if (reading.minimumSeconds && *reading.minimumSeconds > value)
        value = *reading.minimumSeconds;
    return value;
}

template <typename Value> QStringList previews(const QList<SharedTimerReading> &readings, Value value)
{
    QStringList lines;
    // first() must not be asked for more than the list holds, hence the smaller of the two; an
    // empty list gives no lines.
    for (const SharedTimerReading &reading : readings.first(std::min(readings.size(), previewLimit)))
        lines.append(reading.title + u" \u00B7 "_s + formatClockText(value(reading)));
    return lines;
}

bool isNormalEndpoint(const URL &endpoint, SharedTimerProvider provider)
{
    try {
        // An endpoint that validation would rewrite is refused, not corrected, because the match
        // hands it on as it is.
        return validateSourceEndpoint(endpoint.absoluteString(), provider) == endpoint;
    } catch (const SharedTimerError &) {
        return false;
    }
}

QCoro::Task<QString> probe(Parts parts, URL endpoint, CancellationToken token)
{
    // The range is tested on the int, before the cast to quint16 below, which would turn 70000
    // into 4464.
    const int port = endpoint.port().value_or(cueTimerDefaultPort);
    if (endpoint.host().isEmpty() || port < 1 || port > 65535)
        throw SharedTimerError(SharedTimerError::address);
    const auto connection = std::make_shared<TimerProbeConnection>(endpoint.host(), quint16(port));
    // The limit cancels the connection, which ends a silent read with SharedTimerError(connection).
    const CancellationSource limit;
    TimerProbeConnection::cancelAfter(connection, parts->clock, cueTimerLimit, false, limit.token());
    // Runs on success and on exceptions alike. Cancelling the limit makes the round skip this
    // connection when it ends; cancelling the connection closes its socket.
    const auto finish = qScopeGuard([limit, connection] {
        limit.cancel();
        connection->cancel();
    });
    co_return co_await TimerSourceVerifier::readCue(connection, token);
}

QCoro::Task<Match> verifyWith(Parts parts, SharedTimerProvider provider, URL endpoint, CancellationToken token)
{
    const QString host = endpoint.host();
    const bool loopback = host == u"127.0.0.1"_s;
    if (!TimerSourceVerifier::providers.contains(provider) || host.isEmpty())
        co_return std::nullopt;
    if (!isPrivateNetworkHost(host) && !(loopback && allowsLoopback(provider)))
        co_return std::nullopt;
    if (!isNormalEndpoint(endpoint, provider))
        co_return std::nullopt;
    token.throwIfCancelled();

    if (provider == SharedTimerProvider::companion) {
        SharedTimerSource source;
        source.id = QUuid::createUuid();
        source.endpoint = endpoint;
        source.provider = provider;
        const QList<SharedTimerReading> readings = co_await parts->companion->read(source, token);
        if (readings.isEmpty())
            co_return std::nullopt;
        co_return makeMatch(provider, endpoint, u"Bitfocus Companion"_s,
            previews(readings, [](const SharedTimerReading &r) { return r.seconds; }));
    }

    // The test above saw only how the host is written. This one also gets the resolver, for a host
    // given by name, and throws when it refuses.
    if (!loopback)
        co_await requirePrivateNetworkHost(endpoint, token, parts->resolution());

    if (provider == SharedTimerProvider::cueTimer) {
        // No test of the result is needed: probe() returns once a frame was recognised and throws
        // otherwise.
        const QString detail = co_await probe(parts, endpoint, token);
        co_return makeMatch(provider, endpoint, detail);
    }

    if (provider == SharedTimerProvider::sharedTimers) {
        const QByteArray body
            = co_await parts->readHTTP->get(appendingPathComponent(endpoint, u"api/veltrane/v1/timers"_s), token);
        // Nothing below tests the feed, so a foreign body is turned away here or not at all. A
        // feed without timers is still a match, unlike an empty Companion answer.
        const TimerBroadcast feed = TimerBroadcast::decode(body);
        // One instant serves both the readings and their previews, so the carried values are
        // measured from the same time.
        const Date now = parts->clock.now();
        const QList<SharedTimerReading> readings = feed.makeReadings(QUuid::createUuid(), now, true, 0);
        co_return makeMatch(provider, endpoint, u"Veltrane Broadcast"_s,
            previews(readings, [now](const SharedTimerReading &r) { return valueNow(r, now); }), feed.hostName);
    }

    // One request after the other: the first failure ends the probe.
    const QStringList paths = requestPaths(provider);
    QList<QJsonValue> answers;
    for (const QString &path : paths) {
        token.throwIfCancelled();
        answers.append(
            co_await parts->http->requestJSON(appendingPathComponent(endpoint, path), std::nullopt, false, token));
    }
    Match match = identifyAnswers(provider, endpoint, answers);
    token.throwIfCancelled();
    co_return match;
}

// Cancelled is swallowed with the rest, so an empty result may also mean cancellation; callers
// have to look at the token before they try anything further.
QCoro::Task<Match> verifyOrNone(Parts parts, SharedTimerProvider provider, URL endpoint, CancellationToken token)
{
    try {
        co_return co_await verifyWith(std::move(parts), provider, std::move(endpoint), token);
    } catch (...) {
        // Any failure is no match at this address.
        co_return std::nullopt;
    }
}

QCoro::Task<Match> verifyTargetWith(Parts parts, TimerDiscoveryTarget target, CancellationToken token)
{
    Match match;
    // The fallback is tried when the first address has a closed port and also when it is open but
    // not recognised. Each address gets its own port test.
    if (target.fallbackEndpoint) {
        const QList<URL> addresses {target.endpoint, *target.fallbackEndpoint};
        for (const URL &address : addresses) {
            if (token.isCancelled())
                co_return std::nullopt;
            // Spares silent hosts the longer wait: the port test gives up after about 0.4 s, an
            // HTTP request has a timeout of 1.2 s.
            if (!co_await isTCPPortOpen(address, token, parts->resolution()))
                continue;
            match = co_await verifyOrNone(parts, target.provider, address, token);
            if (match)
                break;
        }
    } else {
        if (!co_await isTCPPortOpen(target.endpoint, token, parts->resolution()) || token.isCancelled())
            co_return std::nullopt;
        match = co_await verifyOrNone(parts, target.provider, target.endpoint, token);
        // A Stagetimer desktop server may serve its API below "/api/v1" instead; its port is
        // known to be open.
        if (!match && target.provider == SharedTimerProvider::stagetimer && !token.isCancelled()
            && target.endpoint.path() == u"/v1"_s) {
            // Scheme, host and port are kept. A match found this way carries the moved endpoint,
            // not the target's.
            URLParts moved = target.endpoint.parts();
            moved.path = u"/api/v1"_s;
            match = co_await verifyOrNone(parts, target.provider, URL::fromParts(moved), token);
        }
    }
    if (token.isCancelled())
        co_return std::nullopt;
    co_return match;
}

} // namespace

// verifyWith() refuses a provider that is not listed here. A new one also needs its own branch
// there, or paths in requestPaths() and a case in identifyAnswers().
const QList<SharedTimerProvider> TimerSourceVerifier::providers {SharedTimerProvider::proPresenter,
    SharedTimerProvider::ontime, SharedTimerProvider::cueTimer, SharedTimerProvider::capacitimer,
    SharedTimerProvider::stagetimer, SharedTimerProvider::companion, SharedTimerProvider::sharedTimers};

HTTPSession::Configuration TimerSourceVerifier::sessionConfiguration()
{
    return HTTPSession::Configuration {
        .requestTimeout = Duration(1.2),
        .resourceTimeout = Duration(2),
        .maximumBodyBytes = timerBodyLimit,
    };
}

TimerSourceVerifier::TimerSourceVerifier(
    Clock &clock, TimerRequestBudget &budget, std::shared_ptr<TimerHTTP> http, AddressResolver resolver)
{
    // A client passed in replaces the one for JSON requests alone. The feed and Companion reads
    // below always get a session of their own, which isn't given the budget.
    if (!http)
        http = std::make_shared<TimerHTTP>(std::make_unique<HTTPSession>(sessionConfiguration(), clock), budget);
    auto readHTTP = std::make_shared<TimerReadHTTP>(std::make_unique<HTTPSession>(sessionConfiguration(), clock));
    // Made before the next statement moves `resolver` and `readHTTP` away; the reader and the
    // parts share one session.
    auto companion = std::make_shared<CompanionTimerReader>(readHTTP, clock, resolver);
    m_parts = std::make_shared<const detail::TimerSourceVerifierParts>(detail::TimerSourceVerifierParts {
        clock, std::move(resolver), std::move(http), std::move(readHTTP), std::move(companion)});
}

TimerSourceVerifier::TimerSourceVerifier(ClockAndBudgets &budgets, std::shared_ptr<TimerHTTP> http)
    : TimerSourceVerifier(budgets.clock, budgets.shared, std::move(http))
{
}

TimerSourceVerifier::~TimerSourceVerifier() = default;

QCoro::Task<Match> TimerSourceVerifier::verifyTarget(TimerDiscoveryTarget target, CancellationToken token)
{
    // Not a coroutine itself: the parts are copied into the callee's frame, so the returned task
    // doesn't refer to this object.
    return verifyTargetWith(m_parts, std::move(target), std::move(token));
}

QCoro::Task<Match> TimerSourceVerifier::verify(SharedTimerProvider provider, URL endpoint, CancellationToken token)
{
    // Without the port test of verifyTarget(). An empty result means a refused address or
    // unrecognised answers; failed requests and cancellation throw.
    return verifyWith(m_parts, provider, std::move(endpoint), std::move(token));
}

QCoro::Task<QString> TimerSourceVerifier::probeCueTimer(URL endpoint, CancellationToken token)
{
    return probe(m_parts, std::move(endpoint), std::move(token));
}

QCoro::Task<QString> TimerSourceVerifier::readCue(
    std::shared_ptr<TimerProbeConnection> connection, CancellationToken token)
{
    token.throwIfCancelled();
    QByteArray buffer;
    qint64 received = 0;
    for (;;) {
        const QByteArray chunk = co_await connection->receive(cueTimerChunkLimit, token);
        token.throwIfCancelled();
        received += chunk.size();
        // Exactly 65,536 bytes, eight full chunks, still pass; one more throws before the frames
        // of that chunk are looked at. This ends a peer that keeps sending without ever being
        // recognised.
        if (received > cueTimerByteLimit)
            throw SharedTimerError(SharedTimerError::response);
        // `buffer` goes in with each chunk, so a frame cut by a chunk's end can be completed by
        // the next. Frames that aren't recognised are passed over.
        for (const QByteArray &frame : splitCueTimerFrames(buffer, chunk)) {
            if (std::optional<QString> detail = identifyCueTimerFrame(frame))
                co_return *detail;
        }
    }
}

QCoro::Task<bool> isTCPPortOpen(URL url, CancellationToken token, AddressResolution resolution)
{
    // The port has to be in the URL; unlike probe(), this test assumes no default.
    const std::optional<int> port = url.port();
    if (url.host().isEmpty() || !port || *port < 1 || *port > 65535)
        co_return false;
    if (url.host() != u"127.0.0.1"_s) {
        try {
            co_await requirePrivateNetworkHost(url, token, resolution);
        } catch (...) {
            co_return false;
        }
    }
    // The address check may have taken a while, so a test cancelled meanwhile opens no socket.
    if (token.isCancelled())
        co_return false;

    const auto connection = std::make_shared<TimerProbeConnection>(url.host(), quint16(*port));
    const CancellationSource limit;
    TimerProbeConnection::cancelAfter(connection, resolution.clock, portTestLimit, true, limit.token());
    // The test keeps nothing open: its socket is closed on return, and the probe that follows
    // connects anew.
    const auto finish = qScopeGuard([limit, connection] {
        limit.cancel();
        connection->cancel();
    });
    try {
        // A refusal and the passed limit both return normally with the state failed, as cancel()
        // wakes the waiter; the state read below tells them from a connection made. Cancelling
        // `token` is what throws.
        co_await connection->waitUntilSettled(token);
    } catch (const Cancelled &) {
        co_return false;
    }
    co_return connection->state() == TimerProbeConnection::State::ready && !token.isCancelled();
}

} // namespace veltrane
