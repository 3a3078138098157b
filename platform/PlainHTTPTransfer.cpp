/*
 * Carries one HTTP exchange through the signals of a QTcpSocket. open() takes or makes the socket,
 * send() writes head and body from one buffer, and readAvailable() passes what arrives through the
 * parser into the exchange until complete() or fail() ends the transfer. m_socket is null once the
 * socket has been let go. The handlers test it together with isRunning(), and test again after
 * steps that can end the exchange midway.
 */
#include "platform/PlainHTTPTransfer.h"

#include "platform/HTTPClientWire.h"
#include "platform/HTTPConnectionPool.h"

#include <QNetworkProxy>
#include <QTcpSocket>

namespace veltrane {

namespace {

// Methods whose request may reach the server twice without harm: only these go out on a
// reused connection, where a request can meet a close the server made a moment before.
bool mayBeSentTwice(const QByteArray &method)
{
    // The match is case-sensitive; POST, PATCH or a lowercase "get" gets false and so starts on a
    // new connection.
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS"
        || method == "TRACE";
}

} // namespace

PlainHTTPTransfer::PlainHTTPTransfer(std::shared_ptr<HTTPConnectionPool> pool, const HTTPRequest &request,
    QByteArray acceptLanguage, HTTPExchange::Limits limits, Clock &clock, Waker waker, QObject *parent)
    : QObject(parent)
    , m_pool(std::move(pool))
    , m_host(request.url.host())
    , m_port(quint16(request.url.port(80)))
    , m_key(m_host.toUtf8() + ':' + QByteArray::number(m_port))
    , m_requestBytes(httpRequestHead(request, acceptLanguage))
    , m_mayResend(mayBeSentTwice(request.method))
    , m_exchange(new HTTPExchange(this, limits, clock, std::move(waker), [this] { dropSocket(); }))
    , m_parser(request.method == "HEAD")
{
    if (request.method != "HEAD")
        m_requestBytes += request.body;
    // A caller that names its own encodings reads the body as sent.
    m_decodes = !namesAcceptedEncodings(request);
    open(m_mayResend);
}

PlainHTTPTransfer::~PlainHTTPTransfer()
{
    dropSocket();
}

HTTPHeaders PlainHTTPTransfer::responseHeaders() const
{
    return mergedResponseHeaders(m_parser.headers(), m_exchange->decodes());
}

void PlainHTTPTransfer::open(bool mayReuse)
{
    QTcpSocket *socket = mayReuse ? m_pool->take(m_key, this) : nullptr;
    // A pooled socket is already connected and will not emit connected() again, so the flag is set
    // here and the request sent below. Otherwise closed() would take a lost connection for one
    // never made.
    m_reused = socket != nullptr;
    m_connected = m_reused;
    if (!socket) {
        socket = new QTcpSocket(this);
        // Not even an application-wide proxy may catch these requests.
        socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    m_socket = socket;
    connect(socket, &QTcpSocket::connected, this, [this] {
        m_connected = true;
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        send();
    });
    connect(socket, &QTcpSocket::readyRead, this, &PlainHTTPTransfer::readAvailable);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { m_exchange->noteActivity(); });
    // When the peer closes, Qt emits errorOccurred and then disconnected. Handling the first
    // detaches the socket, so closed() does not run twice for one close.
    connect(socket, &QTcpSocket::errorOccurred, this, &PlainHTTPTransfer::closed);
    connect(socket, &QTcpSocket::disconnected, this, [this] { closed(QAbstractSocket::RemoteHostClosedError); });
    if (m_reused)
        send();
    else
        socket->connectToHost(m_host, m_port); // a host name is looked up without blocking
}

void PlainHTTPTransfer::send()
{
    m_exchange->noteActivity();
    m_socket->write(m_requestBytes);
}

void PlainHTTPTransfer::readAvailable()
{
    if (!m_socket || !m_exchange->isRunning())
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    // From the first byte on, a lost connection is an error and no longer a reason to send again.
    m_answerStarted = true;
    m_exchange->noteActivity();
    const bool hadHead = m_parser.hasHead();
    m_rawBody.clear();
    const HTTPResponseParser::State state = m_parser.read(bytes, m_rawBody);
    if (state == HTTPResponseParser::State::malformed) {
        fail(HTTPError(HTTPError::other, "The server's answer could not be read"));
        return;
    }
    // One read can hold the head and the first body bytes, so decoding and the declared length are
    // settled before anything is appended.
    if (!hadHead && m_parser.hasHead()) {
        headRead();
        if (!m_exchange->isRunning())
            return;
    }
    if (!m_rawBody.isEmpty()) {
        m_exchange->append(m_rawBody);
        if (!m_exchange->isRunning())
            return;
    }
    if (state == HTTPResponseParser::State::complete)
        complete();
}

void PlainHTTPTransfer::headRead()
{
    if (m_decodes && m_exchange->decodeAs(m_parser.header("Content-Encoding")))
        return; // the announced length is the encoded one
    bool ok = false;
    const qint64 declared = m_parser.header("Content-Length").toLongLong(&ok);
    if (ok)
        m_exchange->declareLength(declared);
}

void PlainHTTPTransfer::closed(QAbstractSocket::SocketError error)
{
    if (!m_socket || !m_exchange->isRunning())
        return;
    // This may complete or fail the transfer by itself, hence the second test.
    readAvailable(); // what arrived before the end
    if (!m_socket || !m_exchange->isRunning())
        return;
    if (!m_connected) {
        const bool unreachable
            = error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::HostNotFoundError;
        fail(unreachable ? HTTPError(HTTPError::cannotConnect)
                         : HTTPError(HTTPError::other, m_socket->errorString().toUtf8()));
        return;
    }
    if (error != QAbstractSocket::RemoteHostClosedError) {
        fail(error == QAbstractSocket::SocketTimeoutError
                ? HTTPError(HTTPError::timedOut)
                : HTTPError(HTTPError::other, m_socket->errorString().toUtf8()));
        return;
    }
    if (m_parser.readClose() == HTTPResponseParser::State::complete) {
        complete(); // the body ran until the close
        return;
    }
    // m_reused is set only for methods that may be sent twice, so the method needs no test here.
    // The new attempt bypasses the pool, where another idle connection could be just as stale, and
    // needs a parser without the old one's state.
    if (m_reused && !m_resent && !m_answerStarted) {
        // The server closed the idle connection as the request went out: once more, afresh.
        m_resent = true;
        dropSocket();
        m_parser = HTTPResponseParser(m_parser.answersHEAD());
        open(false);
        return;
    }
    fail(HTTPError(HTTPError::connectionLost));
}

void PlainHTTPTransfer::complete()
{
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    // Bytes still waiting would be read as the start of the next request's answer, so such a
    // connection is not pooled.
    if (m_parser.keepsConnection() && socket->bytesAvailable() == 0) {
        m_pool->put(m_key, socket);
    } else {
        socket->abort();
        socket->deleteLater();
    }
    m_exchange->finish();
}

// The error is stored before finish(), since error() is read once the exchange has finished.
void PlainHTTPTransfer::fail(HTTPError error)
{
    m_error = std::move(error);
    dropSocket();
    m_exchange->finish();
}

// Repeated calls do nothing, as the pointer is cleared first. Signals are cut before abort(),
// which would otherwise emit disconnected and re-enter closed().
void PlainHTTPTransfer::dropSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater(); // perhaps inside one of its own signals
}

} // namespace veltrane
