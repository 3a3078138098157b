// The sharing server's request heads. Any bytes give a route without a fault; ill-formed UTF-8 is
// always 400; and lines that are neither the request line nor a Host line never change the route.

#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "network/records/SharingHTTP.h"
#include "platform/UTF8.h"

#include <QList>

#include <cstddef>
#include <cstdint>

using namespace veltrane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView head(reinterpret_cast<const char *>(data), qsizetype(size));
    const SharingRoute route = routeSharingRequest(head, 48920);
    if (!decodeUTF8(head))
        FUZZ_CHECK(route == SharingRoute::badRequest);

    // Dropping lines can only remove ill-formed bytes, never add them.
    if (decodeUTF8(head))
        FUZZ_CHECK(routeSharingRequest(fuzz::requestAndHostLines(head), 48920) == route);
    return 0;
}
