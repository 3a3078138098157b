#pragma once

#include <QStringView>

namespace veltrane {

// Checks applied to every Resi identifier, token and cookie value before it is stored or put into
// a request header.

// The most UTF-8 bytes of a token or cookie value.
inline constexpr qsizetype resiCookieValueByteLimit = 16384;

// A hyphenated 8-4-4-4-12 hexadecimal UUID (either letter case) of exactly 36 characters; no
// trimming, no braces.
bool isCanonicalUUIDString(QStringView text);

// True when any Unicode scalar is below 33 or above 126, or is ";" "," '"' or "\": space, control
// characters and every non-ASCII character are forbidden. Empty text has none.
bool hasForbiddenHeaderCharacter(QStringView text);

// 1 to 16384 UTF-8 bytes and no forbidden header character.
bool isValidCookieValue(QStringView text);

// Length in UTF-8 bytes; an unpaired surrogate counts as the three bytes of U+FFFD it would be
// written as.
qsizetype utf8ByteCount(QStringView text);

} // namespace veltrane
