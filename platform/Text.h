#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace veltrane {

// Text operations that must agree with what a user sees, not with UTF-16 code units.

// User-perceived characters (extended grapheme clusters): a ZWJ family emoji is 1, two
// flags are 2, "\r\n" is 1.
qsizetype graphemeCount(QStringView text);

// The first `count` user-perceived characters; never cuts inside a cluster. All of `text`
// when it has fewer; empty for count <= 0.
QString graphemePrefix(QStringView text, qsizetype count);

// Equal under Unicode canonical equivalence: precomposed "é" equals "e" + U+0301.
bool canonicallyEqual(QStringView a, QStringView b);

// -1, 0 or 1: Unicode code point order of the NFC forms. QString::compare orders by UTF-16
// unit, which puts astral characters before U+E000..U+FFFF.
int compareText(QStringView a, QStringView b);

// Removes every Unicode white-space and newline character from both ends: the Z categories,
// U+0009..U+000D and U+0085 (so also U+00A0, U+2028, U+2029, U+3000).
QString trimmedWhitespaceAndNewlines(QStringView text);

// Strict: one or more ASCII digits (leading zeros allowed) and nothing else, no sign, no white
// space, read as a number within [minimum, maximum]; nullopt otherwise, however long the run.
std::optional<quint64> parseDigits(QStringView text, quint64 minimum, quint64 maximum);

// Strict: an optional single "+" or "-", then what parseDigits reads, fitting in int64.
std::optional<qint64> parseDecimalInteger(QStringView text);

} // namespace veltrane
