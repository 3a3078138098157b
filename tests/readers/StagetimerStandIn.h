#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QString>

#include <optional>

namespace veltrane::testing {

// The control side of the Stagetimer stand-in (tests/standins/stagetimer/server.js): a Node
// server running the real socket.io 4 library, started beside the tests by
// tests/with-standins.sh, which names it in VELTRANE_STAGETIMER_STANDIN. It serves the room API
// under "/api/v1" and the socket.io stream under "/api/v1/socket.io/".
//
// Rooms are created here with their key and state; a request or login with another key is
// refused (401, or a "44" connect error). Every call waits a bounded time for its answer and
// gives false / none / an empty object when the stand-in does not answer as expected. Give each
// test its own room (uniqueRoomID()) so tests never see each other's traffic.
class StagetimerStandIn final {
public:
    StagetimerStandIn();

    bool isAvailable() const { return !m_base.isEmpty(); }
    // What to tell the reader of a failed test when isAvailable() is false.
    static QString unavailableMessage();

    // The source endpoint a Stagetimer source uses: "http://192.168.77.9:3000/api/v1".
    QString endpoint() const;
    // Where the room stream listens: "ws://…/api/v1/socket.io/?EIO=4&transport=websocket".
    QString socketURL() const;
    // "room-<uuid>"
    static QString uniqueRoomID();

    // Creates the room, or replaces it with fresh counters. `fail` maps a route
    // ("get_all_timers", "get_status", "get_output_links") to the HTTP status it answers with.
    bool createRoom(const QString &room, const QString &key, const QJsonArray &timers = {},
        const QJsonObject &status = {}, const QJsonArray &links = {}, const QJsonObject &fail = {});
    // Replaces any of "timers", "status", "links", "fail", "streamKey" (the key the stream accepts,
    // the API key by default) that `state` holds.
    bool updateState(const QString &room, const QJsonObject &state);
    // Sends 42["event",payload] to every socket logged into the room (42["event"] when the
    // payload is undefined); the number of sockets.
    std::optional<int> emit(const QString &room, const QString &event, const QJsonValue &payload);
    // Sends an Engine.IO ping ("2") to every socket of the room; their number. The stand-in's own
    // heartbeat is a minute apart, so a test sees no ping it did not ask for.
    std::optional<int> ping(const QString &room);
    // Disconnects the room's sockets from the server side (each receives "41"); their number.
    std::optional<int> disconnect(const QString &room);
    // {"requests":{"get_all_timers":n,"get_status":n,"get_output_links":n},"unauthorized":n,
    //  "logins":n,"rejectedLogins":n,"connected":n,"pongs":n}; empty when the room is unknown.
    QJsonObject counters(const QString &room);

private:
    // The answer object of a 200 response, or none.
    std::optional<QJsonObject> call(const QByteArray &method, const QString &path, const QJsonObject &body = {});
    // The "sockets" count of a room action's answer.
    std::optional<int> socketsAfter(const QString &room, const QString &action, const QJsonObject &body = {});
    static QString roomPath(const QString &room, const QString &action = {});

    QString m_base; // "http://192.168.77.9:3000", empty when not running
    QNetworkAccessManager m_network;
};

} // namespace veltrane::testing
