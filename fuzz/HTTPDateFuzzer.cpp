// HTTP "Date" headers as servers send them. A date is read only from the one fixed form, and then
// the same instant written back by Qt's own calendar (a reference independent of the parser's
// day counting) gives the input again, day name aside, which is not checked against the date.

#include "FuzzCheck.h"

#include "platform/HTTPDate.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Date> date = parseHTTPDate(text);
    if (!date)
        return 0;
    const double seconds = date->timeIntervalSince1970();
    FUZZ_CHECK(std::floor(seconds) == seconds);
    const QList<QByteArrayView> dayNames {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    FUZZ_CHECK(dayNames.contains(text.first(3)));
    const QDateTime written = QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc());
    const QByteArray reference = written.toString(u", dd MMM yyyy HH:mm:ss 'GMT'").toLatin1();
    FUZZ_CHECK_EQUAL(text.sliced(3).toByteArray(), reference);
    return 0;
}
