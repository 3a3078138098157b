/*
 * Keeps a URL's text beside its parsed parts, so text that splitURL() accepts stays exactly as it
 * was given.
 */
#include "platform/URL.h"

#include <utility>

namespace veltrane {

URL::URL(QString text, URLParts parts)
    : m_text(std::move(text))
    , m_parts(std::move(parts))
{
}

std::optional<URL> URL::fromText(QStringView text)
{
    std::optional<URLParts> parts = splitURL(text);
    if (!parts)
        return std::nullopt;
    return URL(text.toString(), std::move(*parts));
}

URL URL::fromParts(const URLParts &parts)
{
    return URL(parts.text(), parts);
}

QUrl URL::toQUrl() const
{
    return QUrl(m_text, QUrl::StrictMode);
}

bool URL::formsRequestURL() const
{
    const QUrl url = toQUrl();
    // Validity alone is not enough: a file URL with only a path is valid but has no host, so it
    // gives false.
    return url.isValid() && !url.host().isEmpty();
}

} // namespace veltrane
