/*
 * Drives one QTcpSocket by running the test's event loop while it waits, with a readyRead handler
 * gathering what arrives into one buffer. exchangeRequest() puts the steps in order: connect,
 * send, wait for the server to close, return the bytes.
 */
#include "tests/support/RawTCPClient.h"

#include "tests/support/StubEvents.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace veltrane::testing {

void RawTCPClient::prepare(const QHostAddress &from)
{
    // The handler is hooked up once, however often the client connects; the buffer is not cleared
    // between connections.
    if (!m_prepared) {
        m_prepared = true;
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_received += m_socket.readAll(); });
    }
    if (!from.isNull())
        m_socket.bind(from);
}

void RawTCPClient::startConnecting(const QHostAddress &to, quint16 port, const QHostAddress &from)
{
    prepare(from);
    m_socket.connectToHost(to, port);
}

bool RawTCPClient::connectTo(const QHostAddress &to, quint16 port, const QHostAddress &from)
{
    startConnecting(to, port, from);
    // Either state ends the wait, so a refused connection returns early; the second check tells
    // the two apart.
    return processEventsUntil([this] {
        return m_socket.state() == QAbstractSocket::ConnectedState
            || m_socket.state() == QAbstractSocket::UnconnectedState;
    }) && m_socket.state() == QAbstractSocket::ConnectedState;
}

void RawTCPClient::send(const QByteArray &bytes)
{
    // Before the connection is made Qt keeps the bytes and sends them once it is.
    m_socket.write(bytes);
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.flush();
}

void RawTCPClient::finishSending()
{
    // Buffered bytes go out first, since nothing can be sent after SHUT_WR; receiving still works.
    m_socket.flush();
    ::shutdown(int(m_socket.socketDescriptor()), SHUT_WR);
}

bool RawTCPClient::waitForClose(std::chrono::milliseconds limit)
{
    return processEventsUntil([this] { return isClosed(); }, limit);
}

bool RawTCPClient::staysOpen(std::chrono::milliseconds settle)
{
    processEventsFor(settle);
    return !isClosed();
}

QByteArray RawTCPClient::received()
{
    // Picks up bytes whose readyRead has not run yet; a closed socket has nothing to read.
    if (m_socket.isOpen())
        m_received += m_socket.readAll();
    return m_received;
}

QByteArray exchangeRequest(const QHostAddress &to, quint16 port, const QByteArray &request, const QHostAddress &from)
{
    RawTCPClient client;
    if (!client.connectTo(to, port, from)) {
        ADD_FAILURE() << "no connection to " << to.toString().toStdString() << ":" << port;
        return {};
    }
    client.send(request);
    // A timeout fails the test but still returns what arrived.
    EXPECT_TRUE(client.waitForClose());
    return client.received();
}

} // namespace veltrane::testing
