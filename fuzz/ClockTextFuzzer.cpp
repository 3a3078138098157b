// Clock texts as the sources write them ("m:ss", "h:mm:ss", signed, with a fraction). What reads
// is a finite number of at most a year, white space around it changes nothing, and the text this
// program shows for that value reads back as the value rounded the way the display rounds it.

#include "FuzzCheck.h"

#include "model/ClockText.h"
#include "readers/JSONValueHelpers.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace veltrane;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<double> seconds = parseClockText(text);
    const std::optional<double> padded = parseClockText(u" \t"_s + text + u"\u00a0\n"_s);
    FUZZ_CHECK(seconds.has_value() == padded.has_value());
    if (!seconds)
        return 0;
    FUZZ_CHECK(*padded == *seconds);
    FUZZ_CHECK(std::isfinite(*seconds) && std::fabs(*seconds) <= 31'536'000);

    const std::optional<double> shown = parseClockText(formatClockText(seconds));
    FUZZ_CHECK(shown.has_value());
    FUZZ_CHECK(*shown == std::copysign(std::ceil(std::fabs(*seconds)), *seconds));
    // Whole seconds are a fixed point.
    FUZZ_CHECK_EQUAL(formatClockText(shown), formatClockText(seconds));
    return 0;
}
