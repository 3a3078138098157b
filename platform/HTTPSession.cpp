#include "platform/HTTPSession.h"

#include "platform/HTTPClientWire.h"
#include "platform/HTTPConnectionPool.h"
#include "platform/HTTPExchange.h"
#include "platform/PlainHTTPTransfer.h"
#include "platform/WaitPoint.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>

namespace veltrane {

namespace {

bool isHTTPURL(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.isRelative() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Qt reports some HTTP statuses as reply errors too; those still carry a complete answer.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::NoError
        || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError
            && error != QNetworkReply::ContentReSendError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Fewer body bytes than the Content-Length announced (counted as sent, before decoding).
bool isCutShort(const HTTPRequest &request, const QNetworkReply &reply, int statusCode, qint64 receivedBytes)
{
    if (request.method == "HEAD" || statusCode < 200 || statusCode == 204 || statusCode == 304)
        return false;
    bool ok = false;
    const qint64 declared = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    return ok && receivedBytes < declared;
}

HTTPError transportError(QNetworkReply::NetworkError error, const QString &text)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
        return HTTPError(HTTPError::cannotConnect);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return HTTPError(HTTPError::connectionLost);
    case QNetworkReply::TimeoutError:
        return HTTPError(HTTPError::timedOut);
    case QNetworkReply::ProtocolUnknownError:
        return HTTPError(HTTPError::badURL);
    default:
        return HTTPError(HTTPError::other, text.toUtf8());
    }
}

// How the exchange ended, unless it finished with the transport's answer.
void throwUnlessFinished(HTTPExchange::Outcome outcome)
{
    switch (outcome) {
    case HTTPExchange::Outcome::timedOut:
        throw HTTPError(HTTPError::timedOut);
    case HTTPExchange::Outcome::bodyTooLarge:
        throw HTTPError(HTTPError::bodyTooLarge);
    case HTTPExchange::Outcome::undecodable:
        throw HTTPError(HTTPError::other, "The server's answer could not be decoded");
    case HTTPExchange::Outcome::running:
        throw Cancelled();
    case HTTPExchange::Outcome::finished:
        break;
    }
}

// However send() ends, its reply is stopped and freed, without the exchange seeing the abort.
class ReplyDisposal {
public:
    ReplyDisposal(QNetworkReply *reply, HTTPExchange *exchange)
        : m_reply(reply)
        , m_exchange(exchange)
    {
    }
    ReplyDisposal(const ReplyDisposal &) = delete;
    ReplyDisposal &operator=(const ReplyDisposal &) = delete;
    ~ReplyDisposal()
    {
        delete m_exchange.data();
        if (m_reply) {
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

private:
    QPointer<QNetworkReply> m_reply;
    QPointer<HTTPExchange> m_exchange;
};

// The sessions of a thread share one manager, and with it one HTTP thread and its pool of
// connections. Nothing of one session reaches another through it: every request turns off the
// cookie jar, the cache and the reuse of credentials, and the manager has no cache and is never
// given credentials. It lives as long as its last session.
std::shared_ptr<QNetworkAccessManager> sharedManager()
{
    thread_local std::weak_ptr<QNetworkAccessManager> current;
    if (std::shared_ptr<QNetworkAccessManager> manager = current.lock())
        return manager;
    // No system proxy lookup (it would start a thread of its own), and an http_proxy variable
    // must not catch requests, least of all those to 127.0.0.1.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    auto manager = std::make_shared<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setStrictTransportSecurityEnabled(false);
    manager->setAutoDeleteReplies(false);
    current = manager;
    return manager;
}

QNetworkRequest requestTemplate(const HTTPSessionConfiguration &configuration)
{
    QNetworkRequest networkRequest;
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    networkRequest.setTransferTimeout(0); // the exchange keeps time itself, on the injected clock
    if (!configuration.trustedAuthorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(configuration.trustedAuthorities);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        networkRequest.setSslConfiguration(tls);
    }
    return networkRequest;
}

} // namespace

HTTPSession::HTTPSession(Configuration configuration, Clock &clock)
    : m_configuration(configuration)
    , m_clock(clock)
    , m_requestTemplate(requestTemplate(m_configuration))
    , m_pool(HTTPConnectionPool::shared())
    , m_acceptLanguage(httpAcceptLanguage())
    , m_replies(std::make_unique<QObject>())
{
}

HTTPSession::~HTTPSession() = default;

QNetworkReply *HTTPSession::start(const HTTPRequest &request)
{
    if (!m_manager)
        m_manager = sharedManager(); // only https needs it, and with it Qt's HTTP thread
    QNetworkRequest networkRequest = m_requestTemplate;
    networkRequest.setUrl(request.url);
    // Offered here rather than by Qt, which would decode a whole piece of the body at once,
    // however far it expands: the exchange decodes it within the body limit.
    if (!namesAcceptedEncodings(request))
        networkRequest.setRawHeader("Accept-Encoding", httpAcceptedEncodings.toByteArray());
    for (const auto &[name, value] : request.headers) {
        const QByteArray earlier = networkRequest.rawHeader(name);
        networkRequest.setRawHeader(name, earlier.isEmpty() ? value : earlier + ", " + value);
    }
    QNetworkReply *reply = nullptr;
    if (request.method == "HEAD")
        reply = m_manager->head(networkRequest);
    else if (request.method == "GET" && request.body.isEmpty())
        reply = m_manager->get(networkRequest);
    else
        reply = m_manager->sendCustomRequest(networkRequest, request.method, request.body);
    reply->setParent(m_replies.get());
    return reply;
}

QCoro::Task<HTTPResponse> HTTPSession::send(HTTPRequest request, CancellationToken token)
{
    token.throwIfCancelled();
    if (!isHTTPURL(request.url))
        throw HTTPError(HTTPError::badURL);
    if (request.url.scheme() == QLatin1String("http"))
        co_return co_await sendPlain(std::move(request), std::move(token));
    co_return co_await sendThroughQt(std::move(request), std::move(token));
}

HTTPExchange::Limits HTTPSession::limits(const HTTPRequest &request) const
{
    const Duration idle
        = request.timeout ? std::min(*request.timeout, m_configuration.requestTimeout) : m_configuration.requestTimeout;
    return {idle, m_configuration.resourceTimeout, m_configuration.maximumBodyBytes};
}

QCoro::Task<HTTPResponse> HTTPSession::sendPlain(HTTPRequest request, CancellationToken token)
{
    WaitPoint wait(token);
    QPointer<PlainHTTPTransfer> transfer = new PlainHTTPTransfer(
        m_pool, request, m_acceptLanguage, limits(request), m_clock, wait.waker(), m_replies.get());
    // However this ends, the transfer goes, and with it a connection it still holds.
    struct Disposal {
        QPointer<PlainHTTPTransfer> transfer;
        ~Disposal() { delete transfer.data(); }
    } dispose {transfer};
    co_await wait; // Cancelled when the token is cancelled or the session is destroyed

    // Only a live exchange wakes the waiter, and it does so from the event loop: both are here.
    if (!transfer)
        throw Cancelled();
    throwUnlessFinished(transfer->exchange().outcome());
    if (transfer->error())
        throw *transfer->error();
    HTTPResponse response;
    response.statusCode = transfer->statusCode();
    response.headers = transfer->responseHeaders();
    response.body = transfer->exchange().takeBody();
    co_return response;
}

QCoro::Task<HTTPResponse> HTTPSession::sendThroughQt(HTTPRequest request, CancellationToken token)
{
    WaitPoint wait(token);
    QPointer<QNetworkReply> reply = start(request);
    QPointer<HTTPExchange> exchange
        = HTTPExchange::watching(reply, limits(request), m_clock, wait.waker(), !namesAcceptedEncodings(request));
    ReplyDisposal disposal(reply, exchange);
    co_await wait; // Cancelled when the token is cancelled or the session is destroyed

    // Only a live exchange wakes the waiter, and it does so from the event loop: both are here.
    if (!reply || !exchange)
        throw Cancelled();
    throwUnlessFinished(exchange->outcome());

    const auto error = reply->error();
    if (error == QNetworkReply::OperationCanceledError)
        throw Cancelled(); // only this class aborts its replies
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status <= 0 || !isStatusError(error))
        throw transportError(error, reply->errorString());

    HTTPResponse response;
    response.statusCode = status;
    response.headers = mergedResponseHeaders(reply->rawHeaderPairs(), exchange->decodes());
    // Qt sometimes ends an answer cut short by the server as if it were complete.
    if (isCutShort(request, *reply, status, exchange->receivedBytes()))
        throw HTTPError(HTTPError::connectionLost);
    response.body = exchange->takeBody();
    co_return response;
}

} // namespace veltrane
