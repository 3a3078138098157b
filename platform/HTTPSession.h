#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/HTTPError.h"
#include "platform/HTTPExchange.h"
#include "platform/HTTPTypes.h"

#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>

#include <qcoro/qcorotask.h>

#include <memory>

class QNetworkAccessManager;
class QObject;
class QNetworkReply;

namespace veltrane {
class HTTPConnectionPool;
}

namespace veltrane {

// HTTPSession::Configuration (outside the class, so that `= {}` can be its default argument).
struct HTTPSessionConfiguration {
    Duration requestTimeout {60}; // idle: restarts whenever headers or bytes arrive
    Duration resourceTimeout {604800}; // the whole exchange
    qint64 maximumBodyBytes = -1; // -1: no limit
    // The authorities https servers are verified against: empty for the system's trust store.
    // Only a test names its own (a test CA for its local server). Verification is never off.
    QList<QSslCertificate> trustedAuthorities {};
};

// An ephemeral HTTP client session. It never follows a redirect (a 3xx answer is the final
// answer, Location header and all), keeps and sends no cookies, uses no cache and no proxy,
// and adds no headers of its own beyond the transport's (Host, Connection, User-Agent,
// Accept-Language and Accept-Encoding; Cache-Control and Pragma on a GET or HEAD, Content-Length
// on any other method). Bodies arrive decompressed, decoded a step at a time by the exchange on
// either transport, so that maximumBodyBytes bounds the decoded body however far an answer
// expands (bodyTooLarge); one that cannot be decoded is HTTPError::other. Every HTTP status is a
// response; only transport problems throw HTTPError (an answer cut short of its Content-Length
// or chunked end is connectionLost), and a cancelled request throws Cancelled.
//
// http:// requests go through a small client of its own on main-thread sockets
// (PlainHTTPTransfer), with keep-alive connections shared by the thread's sessions
// (HTTPConnectionPool); https:// requests through Qt's QNetworkAccessManager, which keeps TLS.
// Both write the same request heads and hand over answers alike.
//
// Main thread only. Several requests may run at once. Destroying the session ends its
// requests (and no other session's): their waiters resume with Cancelled. The clock must outlive the session.
class HTTPSession {
public:
    using Configuration = HTTPSessionConfiguration;

    HTTPSession(Configuration configuration, Clock &clock);
    HTTPSession(const HTTPSession &) = delete;
    HTTPSession &operator=(const HTTPSession &) = delete;
    ~HTTPSession();

    const Configuration &configuration() const { return m_configuration; }

    // Sends `request` and returns the server's answer. Throws HTTPError (badURL for anything
    // but an absolute http or https URL with a host; timedOut, bodyTooLarge, cannotConnect,
    // connectionLost, other) or Cancelled once `token` is cancelled or the session is gone.
    QCoro::Task<HTTPResponse> send(HTTPRequest request, CancellationToken token = {});

private:
    QNetworkReply *start(const HTTPRequest &request);
    QCoro::Task<HTTPResponse> sendThroughQt(HTTPRequest request, CancellationToken token);
    QCoro::Task<HTTPResponse> sendPlain(HTTPRequest request, CancellationToken token);
    HTTPExchange::Limits limits(const HTTPRequest &request) const;

    Configuration m_configuration;
    Clock &m_clock;
    // Every request's settings, made once: each request copies it and adds its own URL and headers.
    QNetworkRequest m_requestTemplate;
    std::shared_ptr<QNetworkAccessManager> m_manager; // shared with the thread's other sessions
    std::shared_ptr<HTTPConnectionPool> m_pool; // shared with the thread's other sessions
    QByteArray m_acceptLanguage;
    // Parent of this session's replies and plain transfers, so that destroying the session ends
    // its requests alone.
    std::unique_ptr<QObject> m_replies;
};

} // namespace veltrane
