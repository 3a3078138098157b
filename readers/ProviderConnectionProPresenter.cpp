// The ProPresenter read of ProviderConnection: the catalogue at most every 30 s (kept decoded,
// and checked again with every poll's values), the current values on every poll, the optional video
// countdown, and the computer name in the background after each catalogue read.
#include "readers/ProviderConnection.h"

#include "model/TimerReadHTTP.h"
#include "network/records/ProviderIdentification.h"
#include "platform/Json.h"
#include "readers/JSONValueHelpers.h"
#include "readers/ProPresenterTimerReading.h"
#include "readers/ReaderURL.h"

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// A catalogue that is exactly this old is read again.
constexpr Duration catalogueRefresh {30};

// The row for a countdown that could not be read. It carries no seconds, and
// appendProPresenterVideoCountdown starts from it and overwrites its fields only when both of its
// answers are usable.
SharedTimerReading unavailableVideoReading(const QUuid &sourceID, Date sampledAt)
{
    SharedTimerReading reading;
    reading.sourceID = sourceID;
    reading.timerID = u"video"_s;
    reading.title = u"Video countdown"_s;
    reading.metric = SharedTimerMetric::playbackRemaining;
    reading.state = SharedTimerState::unknown;
    reading.sampledAt = sampledAt;
    reading.rate = 1;
    reading.extrapolate = false;
    reading.available = false;
    return reading;
}

} // namespace

// Copies the state it needs, makes its requests without holding the connection, and locks it again
// only to store a new catalogue. An exception from a request or a decoder leaves before that last
// step, so the old catalogue and its time stay in place.
QCoro::Task<QList<SharedTimerReading>> ProviderConnection::readProPresenter(Weak weak, CancellationToken token)
{
    Self self = lockOrCancel(weak);
    const auto http = self->m_http;
    const SharedTimerSource source = self->m_source;
    Clock *clock = &self->m_clock;
    // Having no catalogue yet counts as due. One stored at 100 s is reused at 129 s and read again
    // at 130 s. The stored time survives stop(), so a quick restart reuses the catalogue as well.
    const bool readCatalogue
        = !self->m_catalogTime || clock->continuousTime() - *self->m_catalogTime >= catalogueRefresh;
    QList<ProTimerDefinition> definitions = self->m_proDefinitions;
    self.reset();

    QByteArray catalogue;
    if (readCatalogue)
        catalogue = co_await http->get(appendingPathComponent(source.endpoint, u"v1/timers"_s), token);
    const QByteArray values
        = co_await http->get(appendingPathComponent(source.endpoint, u"v1/timers/current"_s), token);
    // Decoded only once both answers are in: the values are asked for even when the catalogue is bad.
    if (readCatalogue)
        definitions = decodeProTimerDefinitions(catalogue);
    // Built before anything is stored, so an exception from here also keeps the new catalogue from
    // being kept.
    QList<SharedTimerReading> readings = readProPresenterTimers(definitions, values, source.id, clock->now());

    if (readCatalogue) {
        self = lockOrCancel(weak);
        // Only a catalogue that decoded is kept: a failed poll changes nothing.
        self->m_proDefinitions = definitions;
        // Taken after both answers, so the next refresh is counted from the moment of storing and
        // not from the request.
        self->m_catalogTime = clock->continuousTime();
        self->fetchProPresenterComputerName(token);
        self.reset();
    }
    co_return co_await appendProPresenterVideoCountdown(weak, std::move(readings), token);
}

QCoro::Task<QList<SharedTimerReading>> ProviderConnection::appendProPresenterVideoCountdown(
    Weak weak, QList<SharedTimerReading> readings, CancellationToken token)
{
    Self self = lockOrCancel(weak);
    // Without video the list passes through unchanged and no request is made.
    if (!self->m_source.includeVideo)
        co_return readings;
    const auto http = self->m_http;
    const SharedTimerSource source = self->m_source;
    SharedTimerReading video = unavailableVideoReading(source.id, self->m_clock.now());
    self.reset();

    // Any failure leaves the video reading unavailable; it never fails the poll. A stop is still
    // a stop, though.
    try {
        const QByteArray countdown
            = co_await http->get(appendingPathComponent(source.endpoint, u"v1/timer/video_countdown"_s), token);
        const QJsonValue text = json::parse(countdown);
        // An answer that is not a string, or a text that parseClockText does not accept, leaves
        // this empty; the transport is then not asked at all.
        const std::optional<double> seconds = text.isString() ? parseClockText(text.toString()) : std::nullopt;
        if (seconds) {
            const QJsonObject transport = co_await http->getJSON(
                appendingPathComponent(source.endpoint, u"v1/transport/presentation/current"_s), token);
            const QJsonValue audioOnly = transport.value(u"audio_only");
            const QJsonValue playing = transport.value(u"is_playing");
            // Both values must be real booleans. A missing key leaves the row unavailable, and so
            // does audio_only being true.
            if (audioOnly.isBool() && !audioOnly.toBool() && playing.isBool()) {
                video.seconds = seconds;
                video.state = playing.toBool() ? SharedTimerState::running : SharedTimerState::paused;
                // Only a playing video is extrapolated; a paused one keeps the seconds as read.
                video.extrapolate = playing.toBool();
                video.available = true;
                video.minimumSeconds = 0.0;
            }
        }
    } catch (const Cancelled &) {
        // A Cancelled that this run did not ask for counts as an ordinary failure and is
        // swallowed.
        if (token.isCancelled())
            throw;
    } catch (...) {
    }
    readings.append(video);
    co_return readings;
}

// Starts the lookup without awaiting it, so it can neither delay nor fail the poll. The task runs
// on a token of its own, which stop() or the next lookup cancels, and the generation noted here
// ties its answer to the run that asked.
void ProviderConnection::fetchProPresenterComputerName(const CancellationToken &runToken)
{
    if (runToken.isCancelled() || !onComputerName)
        return;
    const quint64 generation = currentGeneration();
    m_proComputerNameTask.cancel();
    const URL url = appendingPathComponent(m_source.endpoint, u"version"_s);
    m_proComputerNameTask = SharedTask<void>::start(
        [weak = weak_from_this(), http = m_http, url, generation](CancellationToken token) -> QCoro::Task<void> {
            if (weak.expired())
                co_return;
            QJsonObject answer;
            try {
                answer = co_await http->getJSON(url, token);
            } catch (...) {
                // The name is optional: a failed lookup ends silently, and the next catalogue read
                // starts another.
                co_return;
            }
            const std::optional<QString> name = parseProPresenterComputerName(answer);
            const Self self = weak.lock();
            // The callback is tested a second time because it may have been cleared while the
            // answer was awaited.
            if (!name || !self || !self->isCurrent(generation, token) || !self->onComputerName)
                co_return;
            self->onComputerName(*name);
        });
}

} // namespace veltrane
