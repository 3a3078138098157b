/*
 * Two coroutines share the pulse state: readPulses() records each valid pulse and its time, while
 * watchPulses() wakes every watchPeriod and compares that time with the clock. Either can start
 * the clean-up, at the end of input or after too long a silence, and only the first gets through.
 * Once the watch is marked finished, the loop ends, cancels the reader and waits for it.
 */
#include "Vigilo/WatchdogProgram.h"

#include "platform/SharedTask.h"
#include "platform/Text.h"
#include "stage/message/StageMessageHTTP.h"

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {
const QString disconnectedNotice = u"Veltrane disconnected"_s;
}

WatchdogProgram::WatchdogProgram(int inputFD, Clock &clock)
    : m_clock(clock)
    , m_input(inputFD, StageMessagePulse::maximumLineBytes)
{
}

Duration WatchdogProgram::sinceLastPulse()
{
    const Duration now = m_clock.continuousTime();
    // With no pulse yet, the first check starts the silence clock, so a first pulse that does not
    // come counts as silence too.
    if (!m_lastPulseTime)
        m_lastPulseTime = now;
    return now - *m_lastPulseTime;
}

QCoro::Task<void> WatchdogProgram::watchPulses()
{
    auto reader = SharedTask<void>::start([this](CancellationToken token) { return readPulses(token); });
    while (!m_watchFinished) {
        try {
            co_await m_clock.sleep(watchPeriod);
        } catch (...) {
            break;
        }
        if (sinceLastPulse() > silenceAllowed)
            co_await cleanUpStageMessage();
    }
    reader.cancel();
    // The reader ends at once once cancelled; waiting for it keeps its frame from outliving us.
    try {
        co_await reader.value();
    } catch (...) {
    }
}

QCoro::Task<void> WatchdogProgram::readPulses(CancellationToken token)
{
    for (;;) {
        std::optional<QByteArray> line;
        try {
            line = co_await m_input.nextLine(token);
        } catch (const Cancelled &) {
            co_return;
        }
        if (!line)
            break;
        // Skipped lines change nothing, the silence clock included.
        const std::optional<StageMessagePulse> pulse = StageMessagePulse::readLine(*line);
        if (!pulse)
            continue;
        m_latestPulse = pulse;
        m_lastPulseTime = m_clock.continuousTime();
        if (pulse->clean) {
            // The application ended in order, so the reader leaves without a clean-up, and this
            // flag also bars one from the watch loop.
            m_watchFinished = true;
            co_return;
        }
    }
    co_await cleanUpStageMessage();
}

QCoro::Task<void> WatchdogProgram::cleanUpStageMessage()
{
    if (m_watchFinished || m_cleanUpStarted)
        co_return;
    // Set before the first wait, because the other coroutine can arrive here while the requests
    // are pending.
    m_cleanUpStarted = true;
    // A copy, since the reader may replace the latest pulse during the waits below.
    const std::optional<StageMessagePulse> pulse = m_latestPulse;
    // Without a pulse there is neither a port to ask nor a text to recognise.
    if (!pulse) {
        m_watchFinished = true;
        co_return;
    }

    // Every failure ends the clean-up: nothing is retried and nothing reported.
    try {
        auto client = std::make_unique<StageMessageHTTP>(pulse->port, m_clock);
        const QString current = co_await client->readMessage();
        const bool ours
            = canonicallyEqual(current, pulse->owned) || (pulse->pending && canonicallyEqual(current, *pulse->pending));
        if (ours)
            co_await client->writeMessage(disconnectedNotice);
    } catch (...) {
    }
    m_watchFinished = true;
}

} // namespace veltrane
