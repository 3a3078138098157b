#pragma once

#include "model/SharedTimerReading.h"
#include "model/SharedTimerSource.h"
#include "platform/Cancellation.h"
#include "platform/Date.h"
#include "readers/ResiReadingClient.h"
#include "resi/ResiStudioEndpoint.h"
#include "resi/ResiStudioTransport.h"
#include "resi/ResiStudioVenue.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltrane {

class Clock;
class ResiStudioAccount;

// One cue of a Resi event.
struct ResiStudioCue {
    static constexpr qsizetype cueLimit = 1000;
    // The most user-perceived characters of a name, counted before trimming.
    static constexpr qsizetype nameLengthLimit = 256;

    // Its "uuid", a canonical UUID text.
    QString id;
    // Its "name" trimmed of white space and line breaks; may be empty.
    QString name;
    // Seconds on the event timeline, 0 to 604,800.
    double position = 0;

    bool operator==(const ResiStudioCue &) const = default;
};

// A Resi timecode "H:MM:SS[.fff]" in seconds: only text of at most 24 UTF-8 bytes, minutes of two
// digits, minutes and seconds below 60, a total from 0 to 7 days. Anything else (a JSON number too)
// gives none.
std::optional<double> parseResiPosition(const QJsonValue &value);

// Reads a cue list answer: a JSON array of at most 1000 cue objects, sorted by position, then id.
// Throws json::DecodingError for a body that is not JSON and ResiStudioError::response for a wrong
// shape or any bad element.
QList<ResiStudioCue> parseResiCues(QByteArrayView body);

// The one countdown of a Resi source from a decoder report: the time from the playhead to the
// first cue after it, moving only while the decoder plays. `reference` is the server's time of the
// answer, `received` the local time it arrived. Never fails: an unusable report gives a reading
// that says so.
SharedTimerReading makeResiReading(
    const QUuid &sourceID, const QJsonObject &report, const QList<ResiStudioCue> &cues, Date reference, Date received);

// Turns one Resi source into the countdown to the next cue of its venue's decoder, and lists the
// venues of the signed-in organization. Reads the event's cue list at most once per event every
// 15 s. Main thread only; the account and the clock must outlive the client.
class ResiStudioClient final : public ResiReadingClient {
public:
    struct CachedEvent {
        QString id;
        QString profile;
        QList<ResiStudioCue> cues;
        Date at;
    };

    static constexpr double cueListLifetime = 15.0;

    // Without a transport the client uses the account's.
    ResiStudioClient(ResiStudioAccount &account, Clock &clock, std::shared_ptr<ResiStudioTransport> transport = {});

    const std::optional<CachedEvent> &cachedEvent() const { return m_cachedEvent; }

    // Throws ResiStudioError::response for a source without a canonical selection (before any
    // request), what fetch and the JSON reader throw, and Cancelled once `token` is cancelled.
    QCoro::Task<SharedTimerReading> fetchReading(SharedTimerSource source, CancellationToken token = {}) override;
    // With the stored credential, without renewal: venue decoders for an API client, venues for a
    // user sign-in.
    QCoro::Task<QList<ResiStudioVenue>> listVenues(CancellationToken token = {});
    // One authorized GET on behalf of `customerID`. Throws ::account for another signed-in
    // organization, and ::signIn after a 401 or when the sign-in changed during the request (the
    // token is then rejected). An API-client token refused once is renewed and tried once more.
    QCoro::Task<ResiStudioHTTPResult> fetch(
        ResiStudioEndpoint endpoint, QString customerID, CancellationToken token = {});

private:
    ResiStudioAccount &m_account;
    Clock &m_clock;
    std::shared_ptr<ResiStudioTransport> m_transport;
    std::optional<CachedEvent> m_cachedEvent;
};

} // namespace veltrane
