/*
 * Reads a room's HTTP answers and stream packets, and builds the packets sent back. It keeps no
 * state of its own and changes only the StagetimerState a caller passes in. A stream packet is
 * classified first; one classed as an event goes through parseStagetimerEvent, and
 * applyStagetimerEvent merges the result into the state. The timer list and the status throw on a
 * wrong shape, while the browser link is optional and simply comes back empty.
 */
#include "readers/StagetimerProtocol.h"

#include "readers/ReaderURL.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "platform/UTF8.h"
#include "readers/JSONValueHelpers.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

// HTTP answers wrap their payload as {"data": ...}. The stream speaks socket.io over Engine.IO 4
// text packets: a one-digit Engine.IO type ("0" open, "1" close, "2" ping, "3" pong, "4" message),
// and inside a message a one-digit socket.io type ("0" connect, "1" disconnect, "2" event,
// "4" connect error) followed by JSON.

namespace veltrane {

namespace {

// A missing "data" is returned as an undefined value and does not throw here; the array or object
// check in each caller is what refuses it.
QJsonValue dataOf(const QJsonValue &answer)
{
    if (!answer.isObject())
        throw SharedTimerError(SharedTimerError::response);
    return answer.toObject().value(u"data"_s);
}

// Every element an object; nullopt otherwise.
std::optional<QList<QJsonObject>> objectsOf(const QJsonValue &value)
{
    // An empty array gives an empty list, not nullopt, so callers can tell a room without timers
    // from a malformed answer.
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    const QJsonArray array = value.toArray();
    objects.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

QString trimmedSlashes(QStringView path)
{
    // The kept text is the half-open range from begin to end: "/api/v1/" has 8 characters, begin
    // stops at 1 and end at 7, leaving "api/v1". For "//" begin runs up to end, the second loop
    // never starts and the result is empty.
    qsizetype begin = 0;
    qsizetype end = path.size();
    while (begin < end && path[begin] == u'/')
        ++begin;
    while (end > begin && path[end - 1] == u'/')
        --end;
    return path.sliced(begin, end - begin).toString();
}

void applyCurrentTimer(const QJsonObject &timer, QList<QJsonObject> &timers)
{
    const QJsonValue id = timer.value(u"_id"_s);
    if (!id.isString())
        return;
    // Held timers whose own "_id" is not a string never match, so they stay in the list.
    timers.removeIf([&id](const QJsonObject &held) {
        const QJsonValue heldID = held.value(u"_id"_s);
        return heldID.isString() && heldID.toString() == id.toString();
    });
    // Removing before appending keeps an update from growing the list: with 256 held, a known
    // "_id" goes to 255 and back to 256, while a new one makes 257 and pushes out the first.
    timers.append(timer);
    if (timers.size() > stagetimerTimerLimit)
        timers.remove(0, timers.size() - stagetimerTimerLimit);
}

} // namespace

QList<QJsonObject> stagetimerCatalog(const QJsonValue &answer)
{
    const std::optional<QList<QJsonObject>> timers = objectsOf(dataOf(answer));
    // A loaded list over the limit is refused whole, whereas timers pushed one by one are trimmed
    // by applyCurrentTimer.
    if (!timers || timers->size() > stagetimerTimerLimit)
        throw SharedTimerError(SharedTimerError::response);
    return *timers;
}

QJsonObject stagetimerStatus(const QJsonValue &answer)
{
    const QJsonValue data = dataOf(answer);
    // An empty object passes. It names no current timer, so the readings then show every timer by
    // its duration.
    if (!data.isObject())
        throw SharedTimerError(SharedTimerError::response);
    return data.toObject();
}

bool isOlderStagetimerStatus(const QJsonObject &candidate, const QJsonObject &held)
{
    const std::optional<double> candidateTime = readJSONNumber(candidate.value(u"server_time"_s));
    const std::optional<double> heldTime = readJSONNumber(held.value(u"server_time"_s));
    // Equal times do not count as older, and a missing time on either side lets the candidate
    // through. The first status therefore always replaces the empty one a new state starts with.
    return candidateTime && heldTime && *candidateTime < *heldTime;
}

std::optional<URL> stagetimerBrowserLink(const QJsonValue &answer)
{
    // Checked here and not through dataOf, which would throw where this function must return
    // nothing.
    if (!answer.isObject())
        return std::nullopt;
    const std::optional<QList<QJsonObject>> links = objectsOf(answer.toObject().value(u"data"_s));
    if (!links || links->isEmpty())
        return std::nullopt;
    QJsonObject chosen = links->first();
    for (const QJsonObject &link : *links) {
        const QJsonValue name = link.value(u"name"_s);
        if (name.isString() && name.toString().toLower() == u"controller"_s) {
            chosen = link;
            break;
        }
    }
    // Once a controller entry is chosen there is no way back to the first link: if its "url" is
    // not text, the result is empty.
    const QJsonValue url = chosen.value(u"url"_s);
    if (!url.isString())
        return std::nullopt;
    return URL::fromText(url.toString());
}

QUrl stagetimerSocketURL(const URL &endpoint)
{
    // An API base without a path ("/" or none) must not give "//socket.io/": a path starting
    // with "//" reads as an authority.
    const QString basePath = trimmedSlashes(endpoint.path());
    // A base path of "/api/v1/" gives "/api/v1/socket.io/".
    const QString path = basePath.isEmpty() ? u"/socket.io/"_s : u'/' + basePath + u"/socket.io/"_s;
    return webSocketURL(endpoint, std::nullopt, path, u"EIO=4&transport=websocket"_s);
}

StagetimerPacket classifyStagetimerPacket(QStringView packet)
{
    // None of the tested prefixes begins another, so a packet can match only one class. A lone "4"
    // falls through to ignored.
    if (packet.startsWith(u'0'))
        return StagetimerPacket::open;
    if (packet.startsWith(u'2'))
        return StagetimerPacket::ping;
    if (packet.startsWith(u"44"))
        return StagetimerPacket::connectError;
    if (packet.startsWith(u"42"))
        return StagetimerPacket::event;
    if (packet.startsWith(u'1') || packet.startsWith(u"41"))
        return StagetimerPacket::closed;
    return StagetimerPacket::ignored;
}

QString stagetimerLoginPacket(const QString &roomID, const QString &key)
{
    // Carries the room's key: never log the result.
    const QJsonObject login {{u"room_id"_s, roomID}, {u"api_key"_s, key}};
    // The object follows "40" directly, with no namespace between them, which makes it the connect
    // data for socket.io's default namespace.
    return u"40"_s + decodeUTF8Repairing(json::write(login));
}

QString stagetimerPongPacket(QStringView ping)
{
    // "2probe" is answered with "3probe", and a bare "2" with "3".
    return u'3' + ping.mid(1).toString();
}

StagetimerEvent parseStagetimerEvent(QStringView packet)
{
    // The first two characters are cut off unread, so the packet must already have been classed as
    // an event.
    const QJsonValue value = json::parse(packet.mid(2).toUtf8());
    if (!value.isArray())
        throw SharedTimerError(SharedTimerError::response);
    const QJsonArray array = value.toArray();
    // An event sent without data ("42[\"timers_changed\"]") is valid socket.io: its payload is null.
    if (array.isEmpty() || array.size() > 2 || !array.at(0).isString())
        throw SharedTimerError(SharedTimerError::response);
    return StagetimerEvent {array.at(0).toString(), array.size() == 2 ? array.at(1) : QJsonValue(QJsonValue::Null)};
}

StagetimerEventOutcome applyStagetimerEvent(const StagetimerEvent &event, StagetimerState &state, Date now)
{
    if (event.name == u"playback_status"_s) {
        if (!event.payload.isObject())
            return StagetimerEventOutcome::other;
        const QJsonObject status = event.payload.toObject();
        if (isOlderStagetimerStatus(status, state.playback))
            return StagetimerEventOutcome::staleDropped;
        // The status and its arrival time must change together, because a reading pairs seconds
        // computed from the one with the time in the other.
        state.playback = status;
        state.playbackSampledAt = now;
        return StagetimerEventOutcome::statusStored;
    }
    if (event.name == u"current_timer"_s) {
        if (event.payload.isObject())
            applyCurrentTimer(event.payload.toObject(), state.timers);
        return StagetimerEventOutcome::other;
    }
    if (event.name == u"timers_changed"_s)
        return StagetimerEventOutcome::timersChanged;
    return StagetimerEventOutcome::other;
}

} // namespace veltrane
