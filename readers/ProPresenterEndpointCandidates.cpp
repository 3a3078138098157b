#include "readers/ProPresenterEndpointCandidates.h"

#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"
#include "platform/Text.h"
#include "readers/ReaderURL.h"

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

std::optional<int> parsePortText(QStringView text)
{
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > 65535)
            return std::nullopt;
    }
    if (text.isEmpty() || value < 1)
        return std::nullopt;
    return int(value);
}

} // namespace

QList<URL> proPresenterEndpointCandidates(QStringView address, QStringView port)
{
    const URL endpoint = validateSourceEndpoint(address, SharedTimerProvider::proPresenter);
    const QString portText = trimmedWhitespaceAndNewlines(port);
    if (portText.isEmpty()) {
        QString typed = trimmedWhitespaceAndNewlines(address);
        if (!typed.contains(u"://"))
            typed.prepend(u"http://"_s);
        const auto parts = splitURL(typed);
        const bool typedPort = parts && parts->port;
        if (!typedPort && endpoint.scheme() == u"http")
            return {endpoint, replacingPort(endpoint, proPresenterAlternatePort)};
        return {endpoint};
    }
    const auto number = parsePortText(portText);
    if (!number)
        throw SharedTimerError(SharedTimerError::address);
    return {replacingPort(endpoint, *number)};
}

} // namespace veltrane
