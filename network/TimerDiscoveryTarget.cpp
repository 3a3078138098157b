#include "network/TimerDiscoveryTarget.h"

#include "model/IPv4Interfaces.h"

#include <QtEndian>

#include <iterator>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// The scheme and path pairs of the endpoints a search makes for bare addresses.
struct EndpointShape {
    QStringView scheme;
    QStringView path;
};

constexpr EndpointShape compactShapes[] = {
    {u"http", u""},
    {u"tcp", u""},
    {u"http", u"/v1"},
    {u"http", u"/api/v1"},
    {u"https", u""},
};

// Provider, shape, port and address in one number, for a target without a fallback whose
// endpoint is written exactly "<scheme>://<a.b.c.d>:<port><path>" with a shape above: that text
// is rebuilt from the number alone, so equal numbers are equal targets.
std::optional<quint64> compactKey(const TimerDiscoveryTarget &target)
{
    if (target.fallbackEndpoint)
        return std::nullopt;
    const URLParts &parts = target.endpoint.parts();
    if (!parts.port || *parts.port < 0 || *parts.port > 0xFFFF || parts.isIPv6Literal)
        return std::nullopt;
    const std::optional<quint32> address = parseIPv4Address(parts.host);
    if (!address)
        return std::nullopt;
    for (std::size_t shape = 0; shape < std::size(compactShapes); ++shape) {
        if (parts.scheme != compactShapes[shape].scheme || parts.path != compactShapes[shape].path)
            continue;
        const QString usual = parts.scheme + u"://"_s + formatIPv4Address(qToBigEndian(*address)) + u':'
            + QString::number(*parts.port) + parts.path;
        if (usual != target.endpoint.absoluteString())
            return std::nullopt;
        return quint64(quint8(target.provider)) << 56 | quint64(shape) << 48 | quint64(*parts.port) << 32
            | quint64(*address);
    }
    return std::nullopt;
}

} // namespace

bool TimerDiscoveryTargetSet::insert(const TimerDiscoveryTarget &target)
{
    if (const std::optional<quint64> key = compactKey(target)) {
        const qsizetype before = m_compact.size();
        m_compact.insert(*key);
        return m_compact.size() != before;
    }
    const qsizetype before = m_others.size();
    m_others.insert(target);
    return m_others.size() != before;
}

} // namespace veltrane
