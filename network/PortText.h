#pragma once

#include <QStringView>

namespace veltrane {

// A port typed in a form: true when the text is empty after trimming white space and newlines
// (no port), or is only ASCII digits, leading zeros allowed, whose value is 1-65535.
bool isValidPortText(QStringView text);

} // namespace veltrane
