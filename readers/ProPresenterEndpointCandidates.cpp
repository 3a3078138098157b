/*
 * Turns a typed ProPresenter address and optional port text into the ordered list of endpoints to
 * probe, once the address has passed validation.
 */
#include "readers/ProPresenterEndpointCandidates.h"

#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"
#include "platform/Text.h"
#include "readers/ReaderURL.h"

using namespace Qt::StringLiterals;

namespace veltrane {

QList<URL> proPresenterEndpointCandidates(QStringView address, QStringView port)
{
    const URL endpoint = validateSourceEndpoint(address, SharedTimerProvider::proPresenter);
    const QString portText = trimmedWhitespaceAndNewlines(port);
    if (portText.isEmpty()) {
        // The typed text is split again because the validated endpoint does not tell whether its
        // port was typed or filled in. A scheme is added first so that "host:1025" splits into
        // host and port.
        QString typed = trimmedWhitespaceAndNewlines(address);
        if (!typed.contains(u"://"))
            typed.prepend(u"http://"_s);
        const auto parts = splitURL(typed);
        const bool typedPort = parts && parts->port;
        if (!typedPort && endpoint.scheme() == u"http")
            return {endpoint, replacingPort(endpoint, proPresenterAlternatePort)};
        return {endpoint};
    }
    const std::optional<quint64> number = parseDigits(portText, 1, 65535);
    if (!number)
        throw SharedTimerError(SharedTimerError::address);
    return {replacingPort(endpoint, int(*number))};
}

} // namespace veltrane
