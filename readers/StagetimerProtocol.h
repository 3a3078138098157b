#pragma once

#include "platform/Date.h"
#include "platform/URL.h"
#include "readers/StagetimerState.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace veltrane {

// The wire side of a Stagetimer room, without any I/O: the answers of its HTTP API and the
// socket.io (Engine.IO 4) text packets of its stream.

// Most timers a loaded room may hold.
inline constexpr qsizetype stagetimerTimerLimit = 256;

// The timers of a "get_all_timers" answer: {"data": [object, ...]} with at most 256 objects
// (none is fine). Throws SharedTimerError(response) for any other shape.
QList<QJsonObject> stagetimerCatalog(const QJsonValue &answer);

// The playback status of a "get_status" answer: {"data": object}. Throws
// SharedTimerError(response) for any other shape.
QJsonObject stagetimerStatus(const QJsonValue &answer);

// True when both statuses carry a "server_time" number and `candidate`'s is smaller than
// `held`'s: the candidate was produced before the status already held.
bool isOlderStagetimerStatus(const QJsonObject &candidate, const QJsonObject &held);

// The link to show for a "get_output_links" answer: the first entry named "controller" (any
// case), else the first entry, when its "url" text is an absolute URL. None for any other shape.
std::optional<URL> stagetimerBrowserLink(const QJsonValue &answer);

// The stream's address for an API base: "/" + base path (without leading and trailing "/") +
// "/socket.io/", or just "/socket.io/" for a base without a path, with the query
// "EIO=4&transport=websocket", wss for an https base, ws otherwise; same host and port (IPv6
// literals included). Throws SharedTimerError(address) when no address can be formed (no host).
QUrl stagetimerSocketURL(const URL &endpoint);

// What a received packet is, by its beginning, tested in this order: "0" open, "2" ping, "44"
// connect error, "42" event, "1" or "41" closed; anything else (the login's acknowledgement
// "40", a pong "3", ...) is ignored.
enum class StagetimerPacket { open, ping, connectError, event, closed, ignored };
StagetimerPacket classifyStagetimerPacket(QStringView packet);

// "40" followed by the login object {"room_id": roomID, "api_key": key}. Holds the room's key:
// never log it.
QString stagetimerLoginPacket(const QString &roomID, const QString &key);

// "3" followed by the ping's text after its "2".
QString stagetimerPongPacket(QStringView ping);

struct StagetimerEvent {
    QString name;
    QJsonValue payload;
};

// The event of a packet beginning with "42": a JSON array [name, payload], or [name] for an event
// without a payload, read as a null payload. Throws json::DecodingError when the text after "42"
// is not JSON, SharedTimerError(response) when it is not a one- or two-element array whose first
// element is a string.
StagetimerEvent parseStagetimerEvent(QStringView packet);

enum class StagetimerEventOutcome {
    statusStored, // "playback_status" replaced the playback (playbackSampledAt is `now`)
    staleDropped, // "playback_status" older than the held one: nothing changed, report nothing
    timersChanged, // "timers_changed": the caller decides whether to reload the list
    other, // anything else, changed or not: report
};

// Applies one event to `state`. "current_timer" with an object payload whose "_id" is a string
// replaces every timer of that "_id" with the payload, at the end of the list; the list then
// keeps at most 256 timers, dropping from the front (the oldest), so a room that keeps pushing
// new timers cannot grow it without bound.
StagetimerEventOutcome applyStagetimerEvent(const StagetimerEvent &event, StagetimerState &state, Date now);

} // namespace veltrane
