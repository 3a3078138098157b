// The sharing server's request heads. Any bytes give a route without a fault; ill-formed UTF-8 is
// always 400; and lines that are neither the request line nor a Host line never change the route.

#include "FuzzCheck.h"

#include "network/records/SharingHTTP.h"
#include "platform/UTF8.h"

#include <QList>

#include <cstddef>
#include <cstdint>

using namespace veltrane;

namespace {

bool isHostLine(QByteArrayView line)
{
    // Non-ASCII characters never lower-case to these five, so the bytes decide.
    return line.size() >= 5 && line.first(5).toByteArray().toLower() == "host:";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView head(reinterpret_cast<const char *>(data), qsizetype(size));
    const SharingRoute route = routeSharingRequest(head, 48920);
    if (!decodeUTF8(head))
        FUZZ_CHECK(route == SharingRoute::badRequest);

    const QByteArray bytes = head.toByteArray();
    QList<QByteArray> kept;
    qsizetype start = 0;
    for (qsizetype index = 0;; ++index) {
        const qsizetype end = bytes.indexOf("\r\n", start);
        const QByteArray line = bytes.mid(start, end < 0 ? -1 : end - start);
        if (index == 0 || isHostLine(line))
            kept.append(line);
        if (end < 0)
            break;
        start = end + 2;
    }
    // Dropping lines can only remove ill-formed bytes, never add them.
    if (decodeUTF8(head))
        FUZZ_CHECK(routeSharingRequest(kept.join("\r\n"), 48920) == route);
    return 0;
}
