#pragma once

#include <QByteArrayView>
#include <QString>

namespace veltrane {

// Decodes UTF-8 and never fails: each maximal ill-formed subpart (the longest prefix of a
// well-formed sequence, or else one byte) becomes ONE U+FFFD, as the Unicode standard
// recommends and the WHATWG encoding standard requires. QString::fromUtf8 substitutes more
// often. A leading byte order mark is kept as U+FEFF.
QString decodeUTF8Repairing(QByteArrayView bytes);

} // namespace veltrane
