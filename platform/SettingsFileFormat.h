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

// True when `bytes` hold nothing but blanks (and a UTF-8 byte-order mark, as some editors save).
bool isBlankSettingsFile(const QByteArray &bytes);

// True when `bytes` are in the ini form of older builds: it always began with a section.
bool isIniSettingsFile(const QByteArray &bytes);

// What a JSON settings file holds, read member by member so that a damaged entry, a file cut
// short or a stray byte costs only what it touches.
struct DecodedSettings {
    SettingsValues values;
    // Members present but not readable (not in this form, or cut short), as their text in the file.
    QHash<QString, QByteArray> unreadable;
    // False when any byte of the file was not read: such a member, bytes before or after the
    // object, or a cut.
    bool whole = true;
};
// A UTF-8 byte-order mark is skipped. Anything before the first "{" is passed over.
DecodedSettings decodeSettingsFile(const QByteArray &bytes);

// The values of an ini file written by older builds, and whether it parsed cleanly (when not,
// the values are what could be parsed). An entry not in that form is not read: the file is not
// read whole, and the entry's text is kept under its key when the key could be read.
struct IniSettings {
    SettingsValues values;
    QHash<QString, QByteArray> unreadable;
    bool readable = true;
    bool whole = true;
};
IniSettings readIniSettingsFile(const QString &filePath);

} // namespace veltrane
