#pragma once

#include "platform/HTTPError.h"
#include "platform/HTTPExchange.h"
#include "platform/HTTPResponseParser.h"
#include "platform/HTTPTypes.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QTcpSocket;

namespace veltrane {

class HTTPConnectionPool;

// One http:// request of HTTPSession on a connection of its own thread: an idle kept-alive one
// of the pool when there is one (for a method that may be sent twice), else a new one, with no
// proxy. It writes the request, reads the answer into its HTTPExchange (which keeps time and the
// body limit and wakes the waiter) and gives the connection back to the pool when the answer
// was read to its end and the server keeps it open. A request whose reused connection turns
// out closed before any of its answer arrived goes once more on a new connection.
//
// Deleting it (the request ended, was cancelled, or its session went) closes a connection it
// still holds; its exchange goes with it.
class PlainHTTPTransfer final : public QObject {
    Q_OBJECT

public:
    PlainHTTPTransfer(std::shared_ptr<HTTPConnectionPool> pool, const HTTPRequest &request, QByteArray acceptLanguage,
        HTTPExchange::Limits limits, Clock &clock, Waker waker, QObject *parent);
    ~PlainHTTPTransfer() override;

    HTTPExchange &exchange() const { return *m_exchange; }
    // Once the exchange finished: the transport's failure, if there was one.
    const std::optional<HTTPError> &error() const { return m_error; }
    // Once the exchange finished without an error: the answer's status and headers as Qt's
    // rawHeaderPairs() gives them.
    int statusCode() const { return m_parser.statusCode(); }
    HTTPHeaders responseHeaders() const;

private:
    void open(bool mayReuse);
    void send();
    void readAvailable();
    void closed(QAbstractSocket::SocketError error);
    void headRead();
    void complete();
    void fail(HTTPError error);
    void dropSocket();

    std::shared_ptr<HTTPConnectionPool> m_pool;
    QString m_host;
    quint16 m_port;
    QByteArray m_key;
    QByteArray m_requestBytes;
    bool m_mayResend;
    HTTPExchange *m_exchange;
    QPointer<QTcpSocket> m_socket;
    bool m_connected = false;
    bool m_reused = false;
    bool m_resent = false;
    bool m_answerStarted = false;
    HTTPResponseParser m_parser;
    bool m_decodes = false; // the caller named no encodings: the client offers its own
    QByteArray m_rawBody; // scratch: the body bytes of one read, before decoding
    std::optional<HTTPError> m_error;
};

} // namespace veltrane
