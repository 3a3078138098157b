/*
 * Serves one accepted socket: received bytes collect in a buffer, requests are cut off its front,
 * and each is answered before the next is parsed. An answer that is not finished at once stays in
 * m_pending, which makes the connection busy and holds back parsing until complete() clears it.
 * Closing is one way: once m_closing is set, isOpen() stays false and later pieces, releases and
 * stream writes do nothing.
 */
#include "tests/support/StubHTTPConnection.h"

#include "tests/support/StubHTTPRequestParser.h"

namespace veltrane::testing {

StubHTTPConnection::StubHTTPConnection(
    QTcpSocket *socket, int number, std::function<StubHTTPAnswer(StubHTTPRequest)> answerFor, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_number(number)
    , m_answerFor(std::move(answerFor))
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &StubHTTPConnection::readRequests);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        m_pieceTimer.stop();
        if (!m_closing)
            Q_EMIT closedByClient(isBusy());
        // Cleared after the signal, whose argument depends on m_pending still being set for a
        // cut-off answer.
        m_pending.reset();
    });
    connect(&m_pieceTimer, &QTimer::timeout, this, &StubHTTPConnection::writePiece);
    readRequests(); // bytes may have come with the connection
}

StubHTTPConnection::~StubHTTPConnection()
{
    // The socket would otherwise report its end to this half-destroyed object.
    if (m_socket) {
        m_socket->disconnect(this);
        delete m_socket.data();
    }
}

bool StubHTTPConnection::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_closing;
}

void StubHTTPConnection::readRequests()
{
    if (!m_socket)
        return;
    m_buffer += m_socket->readAll();
    // One read can bring several requests, so parsing goes on until an answer stays pending, the
    // connection closes or only part of a request is left; that part waits in m_buffer for more
    // bytes.
    while (!isBusy() && isOpen()) {
        StubHTTPRequest request;
        const auto result = StubHTTPRequestParser::take(m_buffer, request);
        if (result == StubHTTPRequestParser::Result::incomplete)
            return;
        if (result == StubHTTPRequestParser::Result::malformed) {
            deliver(StubHTTPAnswer {400, {{"Connection", "close"}}, "malformed request"}, true);
            return;
        }
        request.connection = m_number;
        // Read here because the next line moves the request away.
        const bool closeAfter = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
        deliver(m_answerFor(std::move(request)), closeAfter);
    }
}

void StubHTTPConnection::deliver(StubHTTPAnswer answer, bool closeAfter)
{
    using Delivery = StubHTTPAnswer::Delivery;
    if (answer.header("Connection").compare("close", Qt::CaseInsensitive) == 0)
        closeAfter = true;
    switch (answer.delivery) {
    case Delivery::whole:
        m_socket->write(answer.head() + answer.body);
        if (closeAfter)
            close();
        return;
    case Delivery::dropped:
        close();
        return;
    case Delivery::held:
        break;
    case Delivery::inPieces:
        m_unsentPieces = answer.head() + answer.body;
        m_pieceTimer.start(answer.pieceInterval);
        writePiece();
        break;
    case Delivery::streamed:
        m_socket->write(answer.head() + answer.body);
        break;
    }
    // A streamed body without a declared length can only end with the connection, so closing is
    // forced. With a Content-Length the connection stays usable unless the request or the answer
    // said "close".
    m_closeAfterPending = closeAfter || (answer.delivery == Delivery::streamed && !answer.declaresLength());
    m_pending = std::move(answer);
}

// Sends the next piece at a timer tick: 25 bytes with a pieceSize of 10 go out as 10, 10 and 5,
// and the last one stops the timer and completes the answer.
void StubHTTPConnection::writePiece()
{
    if (!isOpen() || !m_pending)
        return;
    const int size = m_pending->pieceSize;
    m_socket->write(m_unsentPieces.left(size));
    m_unsentPieces.remove(0, qMin<qsizetype>(size, m_unsentPieces.size()));
    if (m_unsentPieces.isEmpty()) {
        m_pieceTimer.stop();
        complete();
    }
}

void StubHTTPConnection::release()
{
    // The server calls this on all its connections, so one with nothing held must ignore it.
    if (!isOpen() || !m_pending || m_pending->delivery != StubHTTPAnswer::Delivery::held)
        return;
    m_socket->write(m_pending->head() + m_pending->body);
    complete();
}

void StubHTTPConnection::streamMore(const QByteArray &bytes)
{
    if (isOpen() && m_pending && m_pending->delivery == StubHTTPAnswer::Delivery::streamed)
        m_socket->write(bytes);
}

void StubHTTPConnection::finishStream()
{
    if (isOpen() && m_pending && m_pending->delivery == StubHTTPAnswer::Delivery::streamed)
        complete();
}

void StubHTTPConnection::complete()
{
    m_pending.reset();
    if (m_closeAfterPending) {
        close();
        return;
    }
    // The next request may already be waiting in the buffer; read it once this call is over.
    QMetaObject::invokeMethod(this, &StubHTTPConnection::readRequests, Qt::QueuedConnection);
}

void StubHTTPConnection::close()
{
    if (!m_socket || m_closing)
        return;
    // Set before disconnecting, since the socket may emit disconnected inside that call and the
    // handler must not report it as the client's doing.
    m_closing = true;
    m_pieceTimer.stop();
    m_pending.reset();
    m_socket->disconnectFromHost(); // sends what is written, then closes
}

} // namespace veltrane::testing
