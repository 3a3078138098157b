#pragma once

#include "platform/SettingsStore.h"

#include <QHash>

namespace veltrane {

using SettingsValues = QHash<QString, SettingsValue>;

// The settings file: one JSON object, a member per key (any text, as is), each holding an object
// with one member whose name is the value's type:
//   {"string": "Stage 2"}   {"bool": true}   {"int": -9223372036854775808}
//   {"double": "-0"}        (shortest round-trip text, "-0", "inf", "-inf", "nan")
//   {"json": {...}}         data that is exactly Qt's compact text of this object or array
//   {"data": "AP8="}        any other data, base64
// So a saved library (compact JSON already) stays readable in the file. Written indented.
//
// Older builds wrote an ini file ([General], "<encoded key>=<tag>:<payload>"); it is still read.

// Any data whose bytes would not come back identical is written as base64.
QByteArray encodeSettingsFile(const SettingsValues &values);

// True when `bytes` are in the JSON form (as opposed to the old ini form or nothing).
bool isJSONSettingsFile(const QByteArray &bytes);

// The values of a JSON settings file; nullopt when the file does not parse. Entries not in this
// form (edited by hand) are left out.
std::optional<SettingsValues> decodeSettingsFile(const QByteArray &bytes);

// The values of an ini file written by older builds, and whether it parsed cleanly (when not,
// the values are what could be parsed). Entries not in that form are left out.
struct IniSettings {
    SettingsValues values;
    bool readable = true;
};
IniSettings readIniSettingsFile(const QString &filePath);

} // namespace veltrane
