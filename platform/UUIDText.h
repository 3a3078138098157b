#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace veltrane {

// Upper-case 36-character text, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": the form stored JSON
// and peers use. (QUuid::toString is lower case and braced.)
QString uuidText(const QUuid &uuid);

// Strict: exactly 8-4-4-4-12 ASCII hex digits (either case) joined by hyphens, 36 characters,
// no braces, no white space. QUuid::fromString would also take braces.
std::optional<QUuid> parseUUID(QStringView text);

} // namespace veltrane
