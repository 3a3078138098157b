#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

namespace veltrane {

// Rules that recognise a timer server from its answers. Pure: none of them throws or touches
// anything; a rule that does not hold gives none. Character limits count user-perceived
// characters unless bytes are named.

// ProPresenter's "version" answer: "api_version" exactly "v1" and a "host_description" of at most
// 100 characters naming "ProPresenter" (case-sensitive). Gives that description unchanged.
std::optional<QString> proPresenterHostDescription(const QJsonObject &version);

// The computer name in ProPresenter's "version" answer, when the answer is ProPresenter's and its
// "name" is text that validComputerName accepts.
std::optional<QString> parseProPresenterComputerName(const QJsonValue &version);

// A name fit to show on one line: spaces and tabs trimmed from both ends (line breaks are not
// trimmed, they reject the name), 1 to 255 UTF-8 bytes, no line break and no control character.
std::optional<QString> validComputerName(const std::optional<QString> &name);

// Some code point is a control or format character (general categories Cc and Cf).
bool containsControlCharacters(QStringView text);

} // namespace veltrane
