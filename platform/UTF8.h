#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace veltrane {

// Decodes UTF-8 and never fails: each maximal ill-formed subpart (the longest prefix of a
// well-formed sequence, or else one byte) becomes ONE U+FFFD, as the Unicode standard
// recommends and the WHATWG encoding standard requires. QString::fromUtf8 substitutes more
// often. A leading byte order mark is kept as U+FEFF.
QString decodeUTF8Repairing(QByteArrayView bytes);

// The text of well-formed UTF-8, or nullopt when the bytes hold any ill-formed sequence.
std::optional<QString> decodeUTF8(QByteArrayView bytes);

} // namespace veltrane
