/*
 * Probes the candidate endpoints for a typed address one after another and publishes the outcome
 * as a message, keeping the answering endpoint for a later save. check() turns the texts into
 * candidates and starts run(); run() calls probe() for each until one succeeds, and finishRun()
 * writes the result and emits. run() holds the object only through a QPointer, and finishRun()
 * checks that pointer and the token, so a run that was cancelled or outlived its object publishes
 * nothing.
 */
#include "readers/ProPresenterSetupCheck.h"

#include "model/LocalNetworkGuard.h"
#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "platform/Json.h"
#include "readers/ProPresenterEndpointCandidates.h"
#include "readers/ProPresenterTimerReading.h"
#include "readers/ReaderURL.h"

#include <QStringList>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// Candidates always carry their port; the default stands in only for safety.
int portOf(const URL &endpoint)
{
    return endpoint.port().value_or(*defaultPort(SharedTimerProvider::proPresenter));
}

QString successLine(const URL &endpoint, int count)
{
    QString line = u"Connected on port %1. "_s.arg(portOf(endpoint));
    if (count == 0)
        return line + u"No named countdowns reported."_s;
    return line + u"%1 named timer%2 found."_s.arg(count).arg(count == 1 ? QString() : u"s"_s);
}

QString noResponseLine(const QList<URL> &candidates)
{
    QStringList ports;
    for (const URL &candidate : candidates)
        ports.append(QString::number(portOf(candidate)));
    return u"No response on port%1 %2. Enter the API port shown in ProPresenter and check Veltrane\u2019s "
           u"Local Network access."_s.arg(candidates.size() == 1 ? QString() : u"s"_s, ports.join(u", "_s));
}

// The failures that say something useful about the server; the rest (no answer, time-outs,
// refusals) leave the line to the other candidates or the no-response line.
std::optional<QString> failureLine(std::exception_ptr error)
{
    // Rethrowing is the way to sort a stored exception by type. Anything not caught by name, or a
    // SharedTimerError with another code, falls through to nullopt.
    try {
        std::rethrow_exception(error);
    } catch (const json::DecodingError &) {
        return u"The server responded, but its ProPresenter timer readings could not be read."_s;
    } catch (const SharedTimerError &shared) {
        if (shared.code() == SharedTimerError::authentication)
            return u"The server denied access to its timer readings."_s;
        if (shared.code() == SharedTimerError::response)
            return u"The server responded, but did not return ProPresenter timer readings."_s;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

ProPresenterSetupCheck::ProPresenterSetupCheck(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

ProPresenterSetupCheck::~ProPresenterSetupCheck()
{
    m_task.cancel();
}

HTTPSession::Configuration ProPresenterSetupCheck::probeSessionConfiguration()
{
    return HTTPSession::Configuration {
        .requestTimeout = Duration(2),
        .resourceTimeout = Duration(3),
        .maximumBodyBytes = timerBodyLimit,
    };
}

void ProPresenterSetupCheck::check(QString input, QString port, std::function<void(URL)> onConnected)
{
    // Clears the previous outcome first, so a refused address leaves no cached endpoint or old
    // message from an earlier check.
    cancel();
    QList<URL> candidates;
    try {
        candidates = proPresenterEndpointCandidates(input, port);
    } catch (const SharedTimerError &) {
        setMessage(u"Enter a private IP or .local address and a valid API port."_s);
        return;
    }
    setChecking(true);
    // run() is static and takes its arguments by value, so the coroutine owns them and can finish
    // after this object is gone.
    m_task = SharedTask<void>::start(
        [check = QPointer(this), candidates, input, port, onConnected, clock = &m_clock](
            CancellationToken token) { return run(check, candidates, input, port, onConnected, clock, token); });
}

void ProPresenterSetupCheck::cancel()
{
    // The token is cancelled and the cached result dropped before any signal goes out, so a slot
    // sees neither a live run nor an old endpoint.
    m_task.cancel();
    m_task = {};
    m_lastResult.reset();
    setChecking(false);
    setMessage(std::nullopt);
}

std::optional<URL> ProPresenterSetupCheck::cachedEndpoint(const QString &input, const QString &port) const
{
    if (m_lastResult && m_lastResult->input == input && m_lastResult->port == port)
        return m_lastResult->endpoint;
    return std::nullopt;
}

QCoro::Task<void> ProPresenterSetupCheck::run(QPointer<ProPresenterSetupCheck> check, QList<URL> candidates,
    QString input, QString port, std::function<void(URL)> onConnected, Clock *clock, CancellationToken token)
{
    const auto http
        = std::make_shared<TimerReadHTTP>(std::make_unique<HTTPSession>(probeSessionConfiguration(), *clock));
    // Holds the latest telling failure. If port 1025 denies access and 50001 stays silent, the
    // line about denied access is shown, not the no-response line.
    std::optional<QString> remembered;
    for (const URL &candidate : candidates) {
        if (token.isCancelled())
            co_return;
        std::exception_ptr error;
        int count = 0;
        try {
            count = co_await probe(candidate, http, clock, token);
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            // Zero timers still count as a success. The callback comes last, and only if the slots
            // neither replaced this check nor deleted the object.
            if (finishRun(check, token, successLine(candidate, count), LastResult {input, port, candidate})
                && onConnected)
                onConnected(candidate);
            co_return;
        }
        if (auto line = failureLine(error))
            remembered = std::move(line);
    }
    // A probe ended by cancellation also lands here when it was the last candidate; finishRun()
    // then sees the cancelled token and publishes nothing.
    finishRun(check, token, remembered.value_or(noResponseLine(candidates)), std::nullopt);
}

bool ProPresenterSetupCheck::finishRun(QPointer<ProPresenterSetupCheck> check, const CancellationToken &token,
    QString message, std::optional<LastResult> result)
{
    // A slot may start a new check (which cancels `token`) or delete the object.
    const auto current = [&check, &token] { return check && !token.isCancelled(); };
    if (!current())
        return false;
    // Both fields and the result are set before the first signal, so a slot on either signal reads
    // the finished state. The change flags are taken now because a slot may alter the fields.
    const bool checkingChanged = std::exchange(check->m_checking, false);
    const bool messageChanged = check->m_message != message;
    check->m_message = std::move(message);
    if (result)
        check->m_lastResult = std::move(result);
    if (checkingChanged) {
        Q_EMIT check->checkingChanged();
        if (!current())
            return false;
    }
    if (messageChanged)
        Q_EMIT check->messageChanged();
    return current();
}

QCoro::Task<int> ProPresenterSetupCheck::probe(
    URL candidate, std::shared_ptr<TimerReadHTTP> http, Clock *clock, CancellationToken token)
{
    requireCanonicalEndpoint(candidate, SharedTimerProvider::proPresenter);
    if (candidate.host() != u"127.0.0.1")
        co_await requirePrivateNetworkHost(candidate, token, AddressResolution {.clock = *clock});

    // Both requests go out at once; leaving early cancels the one still running.
    const CancellationSource children = CancellationSource::linkedTo(token);
    QCoro::Task<QByteArray> catalogue = http->get(appendingPathComponent(candidate, u"v1/timers"_s), children.token());
    QCoro::Task<QByteArray> values
        = http->get(appendingPathComponent(candidate, u"v1/timers/current"_s), children.token());

    QByteArray definitions;
    std::exception_ptr failure;
    try {
        definitions = co_await std::move(catalogue);
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the error is stored here and the
        // other request is awaited after the block.
        failure = std::current_exception();
    }
    if (failure) {
        // Awaits the cancelled request to its end and ignores its own error, so the caller gets
        // the first failure.
        children.cancel();
        try {
            co_await std::move(values);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    const QByteArray current = co_await std::move(values);
    // The random source id is a throwaway, as only the count is used. Timers whose values cannot
    // be read are left out of it.
    co_return int(readProPresenterTimers(definitions, current, QUuid::createUuid(), clock->now()).size());
}

void ProPresenterSetupCheck::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    Q_EMIT checkingChanged();
}

// Sets the field before emitting, so a slot reads the new text, and stays quiet when nothing
// changed.
void ProPresenterSetupCheck::setMessage(std::optional<QString> message)
{
    if (m_message == message)
        return;
    m_message = std::move(message);
    Q_EMIT messageChanged();
}

} // namespace veltrane
