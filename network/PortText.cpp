/*
 * Trims before testing for emptiness, so a blank field passes without its digits being parsed.
 */
#include "network/PortText.h"

#include "platform/Text.h"

namespace veltrane {

bool isValidPortText(QStringView text)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    return trimmed.isEmpty() || parseDigits(trimmed, 1, 65535).has_value();
}

} // namespace veltrane
