#pragma once

#include "network/records/ProviderIdentification.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace veltrane {

// Rules that decide from a server's answers which timer tool it is, and the one-line description
// the source form shows for it. Pure: none of them throws; a rule that does not hold gives none.
// A "Boolean" is JSON true or false or a number equal to 0 or 1; a key is present even when null.
// Character limits count user-perceived characters.

// What identifyProPresenter found: the description and the computer name, when usable.
struct ProPresenterIdentity {
    QString detail;
    std::optional<QString> computerName;

    bool operator==(const ProPresenterIdentity &) const = default;
};

// An element of ProPresenter's "v1/timers": "id" an object with a UUID "uuid" and a text "name",
// and a Boolean "allows_overrun".
bool isProPresenterTimerDefinition(const QJsonObject &timer);

// The answers of "version" and "v1/timers": a ProPresenter version answer and at most 128 timer
// definitions. The detail is "<host description> · <n> named timer(s)".
std::optional<ProPresenterIdentity> identifyProPresenter(const QJsonValue &version, const QJsonValue &timers);

// The answers of "api/version" and "api/poll": a version "1.2.3" with an optional "-" or "+"
// suffix, and a poll whose timer has a known playback. The detail is "Ontime <version>".
std::optional<QString> identifyOntime(const QJsonValue &version, const QJsonValue &poll);

// The answer at the root of Stagetimer's Web API v1: its banner, a "data" object and routes that
// include "/start" and "/stop".
std::optional<QString> identifyStagetimer(const QJsonValue &root);

// The answers of "api/server/status", "api/timer" and "api/settings". The detail names the
// server's mDNS name.
std::optional<QString> identifyCapacitimer(
    const QJsonValue &status, const QJsonValue &timer, const QJsonValue &settings);

// One frame of CueTimer's TCP feed (at most 1,000,000 bytes of JSON).
std::optional<QString> identifyCueTimerFrame(QByteArrayView frame);

} // namespace veltrane
