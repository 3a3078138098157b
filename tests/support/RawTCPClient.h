#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

#include <chrono>

namespace veltrane::testing {

// A TCP client scripted byte by byte, for servers that must answer exact bytes or close without
// a word. It may bind its own end to a test address first (another machine, as the server
// sees it), records everything received, and tells how the server ended the connection.
class RawTCPClient final : public QObject {
    Q_OBJECT

public:
    // Connects from `from` (any local address when null) and waits until connected; false if
    // the connection could not be made within the limit.
    bool connectTo(const QHostAddress &to, quint16 port, const QHostAddress &from = QHostAddress());
    // Starts connecting and returns at once (for floods).
    void startConnecting(const QHostAddress &to, quint16 port, const QHostAddress &from = QHostAddress());

    void send(const QByteArray &bytes);
    // Ends this side's sending (a half close): the server sees the peer finish.
    void finishSending();

    // Runs the event loop until the server has closed the connection; false if it is still open
    // when `limit` of real time has passed (a guard, not a delay).
    bool waitForClose(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Lets the event loop run a little and reports whether the connection is still open.
    bool staysOpen(std::chrono::milliseconds settle = std::chrono::milliseconds(50));

    bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    // Everything the server sent.
    QByteArray received();

    QTcpSocket &socket() { return m_socket; }

private:
    void prepare(const QHostAddress &from);

    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_prepared = false;
};

// One request from `from` (any local address when null) to `to`: everything the server sent
// before it closed; empty when it closed without an answer. A failure of the test when the
// connection cannot be made or the server keeps it open.
QByteArray exchangeRequest(
    const QHostAddress &to, quint16 port, const QByteArray &request, const QHostAddress &from = QHostAddress());

// The status of an HTTP answer ("404 Not Found"), or "closed" when there was none.
inline QByteArray statusOf(const QByteArray &answer)
{
    if (answer.isEmpty())
        return "closed";
    return answer.first(answer.indexOf("\r\n")).sliced(QByteArray("HTTP/1.1 ").size());
}

inline QByteArray bodyOf(const QByteArray &answer)
{
    return answer.sliced(answer.indexOf("\r\n\r\n") + 4);
}

} // namespace veltrane::testing
