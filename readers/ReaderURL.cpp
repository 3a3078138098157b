#include "readers/ReaderURL.h"

namespace veltrane {

URL appendingPathComponent(const URL &base, QStringView component)
{
    URLParts parts = base.parts();
    QString path = parts.path;
    if (!path.endsWith(u'/'))
        path.append(u'/');
    path.append(component);
    parts.path = path;
    parts.query.reset();
    parts.fragment.reset();
    return URL::fromParts(parts);
}

URL replacingPort(const URL &endpoint, int port)
{
    URLParts parts = endpoint.parts();
    parts.port = port;
    parts.hasPortDelimiter = true;
    parts.portText = QString::number(port);
    return URL::fromParts(parts);
}

} // namespace veltrane
