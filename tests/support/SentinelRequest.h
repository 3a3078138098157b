#pragma once

#include "tests/support/StubEvents.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace veltrane::testing {

// The path of the requests a test sends a stub server itself, to learn that earlier traffic has
// arrived.
inline constexpr QByteArrayView sentinelPath = "/sentinel";

// Sends GET /sentinel to the stub server at `base` ("http://host:port") and waits for its
// answer, whatever the status. The server answers in the order requests arrive and all of it
// runs on this thread, so a request the code under test had already started has arrived by the
// time this returns: a check that nothing was sent cannot pass only because the request was
// late. False if no answer came within the guard.
inline bool sentinelAnswered(QUrl base)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    base.setPath(QString::fromLatin1(sentinelPath));
    const std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(base)));
    return processEventsUntil([&] { return reply->isFinished(); });
}

// `requests` (StubHTTPRequest or anything else with a `target`) without the sentinels.
template <typename Request> QList<Request> withoutSentinels(QList<Request> requests)
{
    requests.removeIf([](const Request &r) { return r.target == sentinelPath; });
    return requests;
}

} // namespace veltrane::testing
