#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Qt's compact JSON text taken as it is, without parsing it into Qt's JSON classes: a saved
// library is hundreds of kilobytes, and the settings file is written indented.
namespace veltrane {

// True when `text` is sure to be an object or array exactly as Qt's compact writer writes what it
// reads of it. False says only that this quick reading cannot tell (an unusual number, a key that
// is not plain ASCII, an escape Qt does not write, blanks, ...): only a parse and a new write can.
bool isSurelyQtCompactJSON(QByteArrayView text);

// Appends `compact`, an object or array in Qt's compact form, laid out as Qt's indented writer
// lays out a value nested `depth` levels deep: the text is the same, only the blanks differ.
void appendIndentedJSON(QByteArrayView compact, int depth, QByteArray &out);

} // namespace veltrane
