/*
 * Builds the countdown to a decoder's next cue from up to three Resi answers: the venue with its
 * decoder report, the event that report names, and that event's cues. fetchReading runs the
 * requests in that order, because each supplies an identifier the next one needs, and passes the
 * parsed results to makeResiReading, which does no I/O. Each request goes through fetch, which
 * takes a credential from the account, retries a refused API-client token once and confirms
 * afterwards that the sign-in still matches. Only m_cachedEvent survives between readings; it
 * holds a single event, so a different event replaces it.
 */
#include "resi/ResiStudioClient.h"

#include "platform/Clock.h"
#include "platform/InternetDateTime.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "resi/ResiStudioAccount.h"
#include "resi/records/ResiStudioError.h"
#include "resi/records/ResiStudioTextRules.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr double positionLimit = 604'800.0;
constexpr qsizetype positionByteLimit = 24;
// Ages are in seconds from the report's lastUpdate to the reference time. A report up to 2 s in
// the future is accepted, one older than 45 s still yields a countdown but is marked unavailable,
// and one older than a day yields none.
constexpr double earliestAge = -2.0;
constexpr double latestAge = 86'400.0;
constexpr double freshAge = 45.0;

[[noreturn]] void failResponse()
{
    throw ResiStudioError(ResiStudioError::response);
}

// Narrower than QChar::isDigit, which also accepts decimal digits of other scripts.
bool isASCIIDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A missing key, a value that is not a string and a non-canonical UUID all give none. The text is
// returned unchanged, so callers compare identifiers as plain strings.
std::optional<QString> canonicalUUIDMember(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isString() && isCanonicalUUIDString(value.toString()))
        return value.toString();
    return std::nullopt;
}

std::optional<double> convert(QStringView part)
{
    if (part.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = part.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Only the token or its expiry moved (a renewal, or another caller's rejectToken): the request was
// made for the same sign-in.
bool sameSignIn(const ResiStudioCredential &stored, const ResiStudioCredential &used)
{
    if (stored == used)
        return true;
    // A user-name sign-in has no apiClient, so any difference between its two credentials counts
    // as another sign-in.
    return stored.apiClient && used.apiClient && stored.customerID == used.customerID
        && *stored.apiClient == *used.apiClient;
}

} // namespace

std::optional<double> parseResiPosition(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (utf8ByteCount(text) > positionByteLimit)
        return std::nullopt;
    const QList<QStringView> parts = QStringView(text).split(u':', Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return std::nullopt;
    const QStringView hoursText = parts[0];
    const QStringView minutesText = parts[1];
    const QStringView secondsText = parts[2];
    // Only ASCII digits convert, so any other numeric character fails here already.
    if (!std::all_of(hoursText.begin(), hoursText.end(), isASCIIDigit) || minutesText.size() != 2
        || !std::all_of(minutesText.begin(), minutesText.end(), isASCIIDigit)
        || !std::all_of(secondsText.begin(), secondsText.end(), [](QChar c) { return isASCIIDigit(c) || c == u'.'; }))
        return std::nullopt;
    const auto hours = convert(hoursText);
    const auto minutes = convert(minutesText);
    const auto seconds = convert(secondsText);
    if (!hours || !minutes || !seconds || *minutes >= 60 || *seconds >= 60)
        return std::nullopt;
    const double total = *hours * 3600 + *minutes * 60 + *seconds;
    if (!std::isfinite(total) || total < 0 || total > positionLimit)
        return std::nullopt;
    return total;
}

// One bad element or a repeated id fails the whole list, so a countdown never skips a cue that
// could not be read. An empty array is valid and gives an empty list.
QList<ResiStudioCue> parseResiCues(QByteArrayView body)
{
    const QJsonValue top = json::parse(body);
    if (!top.isArray())
        failResponse();
    const QJsonArray elements = top.toArray();
    if (elements.size() > ResiStudioCue::cueLimit)
        failResponse();

    QList<ResiStudioCue> cues;
    cues.reserve(elements.size());
    QSet<QString> seen;
    for (const QJsonValue &element : elements) {
        if (!element.isObject() || element.toObject().isEmpty())
            failResponse();
        const QJsonObject object = element.toObject();
        const auto id = canonicalUUIDMember(object, u"uuid");
        const auto position = parseResiPosition(object.value(u"position"_s));
        const QJsonValue name = object.value(u"name"_s);
        if (!id || seen.contains(*id) || !position || !name.isString()
            || graphemeCount(name.toString()) > ResiStudioCue::nameLengthLimit)
            failResponse();
        seen.insert(*id);
        cues.append(ResiStudioCue {*id, trimmedWhitespaceAndNewlines(name.toString()), *position});
    }
    // makeResiReading takes the first cue past the playhead, which is the nearest one only in this
    // order. Ids are unique here, so breaking ties by id makes the result independent of the order
    // in the answer.
    std::stable_sort(cues.begin(), cues.end(), [](const ResiStudioCue &a, const ResiStudioCue &b) {
        if (a.position != b.position)
            return a.position < b.position;
        return a.id < b.id;
    });
    return cues;
}

SharedTimerReading makeResiReading(
    const QUuid &sourceID, const QJsonObject &report, const QList<ResiStudioCue> &cues, Date reference, Date received)
{
    // These values form the fallback reading. The early returns below hand it back when the event,
    // playhead or update time is unusable, so a field set later must not be assumed present.
    SharedTimerReading reading;
    reading.sourceID = sourceID;
    reading.timerID = u"next-cue"_s;
    reading.title = u"Next cue"_s;
    reading.metric = SharedTimerMetric::remaining;
    reading.state = SharedTimerState::unknown;
    reading.sampledAt = received;
    reading.details = u"The decoder's playhead or source timestamp is unavailable."_s;

    const QJsonValue statusValue = report.value(u"status"_s);
    const std::optional<QString> status
        = statusValue.isString() ? std::optional<QString>(statusValue.toString()) : std::nullopt;
    if (status == u"offline"_s) {
        reading.available = false;
        reading.details = u"Decoder offline. Playback timing is unavailable."_s;
        return reading;
    }
    const auto eventID = canonicalUUIDMember(report, u"eventId");
    if (!eventID)
        return reading;
    const auto playhead = parseResiPosition(report.value(u"position"_s));
    if (!playhead)
        return reading;
    const QJsonValue lastUpdateValue = report.value(u"lastUpdate"_s);
    const std::optional<Date> lastUpdate
        = lastUpdateValue.isString() ? parseInternetDateTime(lastUpdateValue.toString()) : std::nullopt;
    if (!lastUpdate)
        return reading;
    const double age = (reference - *lastUpdate).count();
    // Written as a negated range so that an age that is not a number is refused too.
    if (!(age >= earliestAge && age <= latestAge))
        return reading;

    // Moves the report's age onto the local clock: with a reference of 12:00:10 and a lastUpdate
    // of 12:00:07, the sample is dated 3 s before `received`. A slightly negative age counts as 0,
    // so the sample is never later than its arrival.
    reading.sampledAt = received - Duration(std::max(age, 0.0));
    const bool fresh = age <= freshAge;
    reading.available = fresh;
    if (status == u"playing"_s)
        reading.state = SharedTimerState::running;
    else if (status == u"paused"_s)
        reading.state = SharedTimerState::paused;
    else if (status == u"stopped"_s)
        reading.state = SharedTimerState::stopped;

    // Strictly greater, so a cue exactly at the playhead counts as passed: with the playhead at
    // 100 and cues at 100 and 130, the target is 130 and 30 s remain.
    const auto next
        = std::find_if(cues.begin(), cues.end(), [&](const ResiStudioCue &cue) { return cue.position > *playhead; });
    if (next == cues.end()) {
        reading.noUpcomingCue = true;
        reading.details = u"No upcoming cues are reported for this decoder\u2019s event."_s;
        return reading;
    }
    reading.title = next->name.isEmpty() ? u"Next cue"_s : next->name;
    reading.seconds = next->position - *playhead;
    // Depends on the status alone. Paused, stopped and unrecognized statuses keep the remaining
    // time fixed, while a stale report that says "playing" still extrapolates with `available`
    // false.
    reading.extrapolate = status == u"playing"_s;
    reading.targetID = *eventID + u':' + next->id;
    QString details = u"Next cue \u00B7 "_s + next->name
        + u". From the decoder's reported playhead; not whole-video remaining or downloaded buffer."_s;
    if (!fresh)
        details.prepend(u"Decoder report is stale. "_s);
    reading.details = details;
    return reading;
}

ResiStudioClient::ResiStudioClient(
    ResiStudioAccount &account, Clock &clock, std::shared_ptr<ResiStudioTransport> transport)
    : m_account(account)
    , m_clock(clock)
    , m_transport(transport ? std::move(transport) : account.transport())
{
}

QCoro::Task<SharedTimerReading> ResiStudioClient::fetchReading(SharedTimerSource source, CancellationToken token)
{
    // Both identifiers are checked before they are used to build an endpoint.
    if (!source.resiStudio || !isCanonicalUUIDString(source.resiStudio->customerID)
        || !isCanonicalUUIDString(source.resiStudio->venueID))
        failResponse();
    const QString customerID = source.resiStudio->customerID;
    const QString venueID = source.resiStudio->venueID;

    const ResiStudioHTTPResult details
        = co_await fetch(ResiStudioEndpoint::venueDetails(customerID, venueID), customerID, token);
    const QJsonValue top = json::parse(details.data);
    if (!top.isObject())
        failResponse();
    const QJsonValue venue = top.toObject().value(u"venue"_s);
    const QJsonValue reportValue = top.toObject().value(u"decoderStatusDetails"_s);
    if (!venue.isObject() || !reportValue.isObject())
        failResponse();
    const QJsonValue venueUUID = venue.toObject().value(u"uuid"_s);
    if (!venueUUID.isString() || venueUUID.toString() != venueID)
        failResponse();
    const QJsonObject report = reportValue.toObject();

    QList<ResiStudioCue> cues;
    // Without an event the cue list stays empty and no further request is made; makeResiReading
    // applies the same eventId test and returns before it looks at the cues.
    if (const auto eventID = canonicalUUIDMember(report, u"eventId")) {
        const bool sameEvent = m_cachedEvent && m_cachedEvent->id == *eventID;
        if (sameEvent && (m_clock.now() - m_cachedEvent->at).count() < cueListLifetime) {
            cues = m_cachedEvent->cues;
        } else {
            QString profileID;
            if (sameEvent) {
                // Once the 15 s have passed, only the cues are requested again; the event's
                // profile is reused. It is copied before the next wait, since an overlapping call
                // may replace m_cachedEvent meanwhile.
                profileID = m_cachedEvent->profile;
            } else {
                const ResiStudioHTTPResult event
                    = co_await fetch(ResiStudioEndpoint::eventDetails(customerID, *eventID), customerID, token);
                const QJsonValue eventTop = json::parse(event.data);
                const auto profile
                    = eventTop.isObject() ? canonicalUUIDMember(eventTop.toObject(), u"eventProfileId") : std::nullopt;
                if (!profile)
                    failResponse();
                profileID = *profile;
            }
            const ResiStudioHTTPResult cueAnswer
                = co_await fetch(ResiStudioEndpoint::eventCues(profileID, *eventID), customerID, token);
            cues = parseResiCues(cueAnswer.data);
            // Stored only after the cues have parsed, so a failed request or a bad answer leaves
            // the previous entry in place. The lifetime counts from this moment, not from when the
            // request began.
            m_cachedEvent = CachedEvent {*eventID, profileID, cues, m_clock.now()};
        }
    }
    token.throwIfCancelled();
    // The server's own date is preferred as the reference, so an error in the local clock does not
    // distort the report's age. Without that date the arrival time stands in.
    co_return makeResiReading(
        source.id, report, cues, details.serverDate.value_or(details.receivedAt), details.receivedAt);
}

QCoro::Task<QList<ResiStudioVenue>> ResiStudioClient::listVenues(CancellationToken token)
{
    // This read only chooses the kind of list and the organization. fetch obtains its own
    // credential, and throws ::account if another organization has signed in by then.
    QCoro::Task<ResiStudioCredential> loading = m_account.savedValidCredential();
    const ResiStudioCredential credential = co_await std::move(loading);
    const bool decoders = credential.apiClient.has_value();
    const ResiStudioHTTPResult answer = co_await fetch(
        ResiStudioEndpoint::venueList(credential.customerID, decoders), credential.customerID, std::move(token));
    co_return parseResiVenues(answer.data, decoders);
}

QCoro::Task<ResiStudioHTTPResult> ResiStudioClient::fetch(
    ResiStudioEndpoint endpoint, QString customerID, CancellationToken token)
{
    ResiStudioCredential credential = co_await m_account.validCredential();
    if (credential.customerID != customerID)
        throw ResiStudioError(ResiStudioError::account);

    ResiStudioHTTPResult result;
    // A refused API-client token is renewed and the request repeated once: the connection ends on
    // this failure, so no later request would pick up the renewal.
    for (int attempt = 0;; ++attempt) {
        // The refusal is carried out of the handler in a flag because C++ does not allow co_await
        // inside a catch block.
        bool refused = false;
        try {
            result = co_await fetchResiEndpoint(endpoint, credential, m_transport, token);
        } catch (const ResiStudioError &error) {
            if (error.code() != ResiStudioError::signIn)
                throw;
            refused = true;
        }
        if (!refused)
            break;
        // Must come before validCredential: it marks the stored token as expired, without which
        // the same refused token would be handed out again. A user-name sign-in has nothing to
        // renew, so it fails after its first refusal, an API client after its second.
        co_await m_account.rejectToken(credential.token);
        if (!credential.apiClient || attempt > 0)
            throw ResiStudioError(ResiStudioError::signIn);
        credential = co_await m_account.validCredential();
        // Another organization may have signed in during the renewal, and its credential must not
        // carry this customer's request.
        if (credential.customerID != customerID)
            throw ResiStudioError(ResiStudioError::account);
    }
    token.throwIfCancelled();

    // The answer is delivered only if the sign-in it was requested under is still stored. A failed
    // read leaves `stored` empty and is treated like a changed sign-in, so the result is dropped.
    std::optional<ResiStudioCredential> stored;
    try {
        QCoro::Task<ResiStudioCredential> loading = m_account.savedValidCredential();
        stored = co_await std::move(loading);
    } catch (...) {
    }
    token.throwIfCancelled();
    if (!stored || !sameSignIn(*stored, credential)) {
        co_await m_account.rejectToken(credential.token);
        throw ResiStudioError(ResiStudioError::signIn);
    }
    co_return result;
}

} // namespace veltrane
