// The overlay server's request heads. Any bytes give a route without a fault; a network peer,
// judged against the same hosts, gets the loopback peer's route or 404 but never another, and a
// 400 exactly when the loopback peer does; and lines that are neither the request line nor a
// Host line never change the route.

#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "stage/overlay/OverlayHTTP.h"

#include <QList>

#include <cstddef>
#include <cstdint>

using namespace veltrane;

namespace {

const QString key = QStringLiteral("6f1c2a9e-3b7d-4e58-9c0a-5d4e3f2a1b0c");
const QStringList hosts {
    QStringLiteral("127.0.0.1:58143"), QStringLiteral("localhost:58143"), QStringLiteral("10.77.0.1:58143")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView head(reinterpret_cast<const char *>(data), qsizetype(size));
    const OverlayRoute loopback = routeOverlayRequest(head, OverlayPeer::loopback, hosts, key);
    const OverlayRoute network = routeOverlayRequest(head, OverlayPeer::network, hosts, key);

    FUZZ_CHECK(network != OverlayRoute::previewState);
    FUZZ_CHECK((network == OverlayRoute::badRequest) == (loopback == OverlayRoute::badRequest));
    FUZZ_CHECK(network == loopback || network == OverlayRoute::notFound);

    const QByteArray essential = fuzz::requestAndHostLines(head);
    FUZZ_CHECK(routeOverlayRequest(essential, OverlayPeer::loopback, hosts, key) == loopback);
    FUZZ_CHECK(routeOverlayRequest(essential, OverlayPeer::network, hosts, key) == network);
    return 0;
}
