#pragma once

#include "platform/URLParts.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace veltrane {

// An absolute URL kept as the text it was made from: stored endpoints compare, persist and
// fingerprint by that exact text. QUrl would rewrite hosts and schemes on the way in, so it is
// only produced at the edge, for sending a request.
class URL {
public:
    // The empty URL (a default-constructed record field); no text, no parts.
    URL() = default;

    // The text when splitURL accepts it as an absolute URL; nullopt otherwise. Nothing is
    // normalised: "HTTP://192.168.001.5" keeps its spelling.
    static std::optional<URL> fromText(QStringView text);

    // The URL whose text is parts.text().
    static URL fromParts(const URLParts &parts);

    QString absoluteString() const { return m_text; }
    const URLParts &parts() const { return m_parts; }

    QString scheme() const { return m_parts.scheme; }
    // Without brackets for an IP literal.
    QString host() const { return m_parts.host; }
    std::optional<int> port() const { return m_parts.port; }
    QString path() const { return m_parts.path; }

    bool isEmpty() const { return m_text.isEmpty(); }

    // For handing to the network layer only; never judge an address by it.
    QUrl toQUrl() const;
    // Whether the network layer can be handed it: toQUrl() is a valid URL with a host. QUrl reads
    // a host by rules of its own (an IPv6 zone's escapes above all), so text that splitURL
    // accepts may still give none: "http://[fe80::1%25%25]" names the zone "%", which QUrl refuses.
    bool formsRequestURL() const;

    // Same absolute text.
    bool operator==(const URL &other) const { return m_text == other.m_text; }

private:
    URL(QString text, URLParts parts);

    QString m_text;
    URLParts m_parts;
};

} // namespace veltrane
