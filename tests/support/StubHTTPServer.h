#pragma once

#include "tests/support/StubHTTPRecords.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <memory>

namespace veltrane::testing {

class StubHTTPConnection;

// A scripted HTTP/1.1 server for tests, on a given address (127.0.0.1 by default) and an
// ephemeral port. It records every request in the order they arrive and gives each the next
// enqueued answer; with none left it answers 500 "no answer scripted". Connections are kept
// alive between requests unless a request or answer says "Connection: close". Given a TLS
// configuration (tests/support/TestCertificates.h) it speaks https instead.
class StubHTTPServer final : public QObject {
    Q_OBJECT

public:
    using Answer = StubHTTPAnswer;
    using Request = StubHTTPRequest;

    explicit StubHTTPServer(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    // An https server; port 443 needs the test network namespace.
    StubHTTPServer(const QHostAddress &address, quint16 port, const QSslConfiguration &tls);
    ~StubHTTPServer() override;

    bool isListening() const { return m_server->isListening(); }
    quint16 port() const { return m_server->serverPort(); }
    QHostAddress address() const { return m_server->serverAddress(); }
    // "http://<address>:<port>" (https for a TLS server) followed by `pathAndQuery`.
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    void enqueue(Answer answer);

    const QList<Request> &requests() const { return m_requests; }
    int connectionCount() const { return m_connectionCount; }
    int openConnectionCount() const;
    // Answers whose connection the client closed before they were complete.
    int abandonedAnswers() const { return m_abandonedAnswers; }

    // Sends every held answer.
    void release();
    // Writes more body to every streaming answer / ends them.
    void streamMore(const QByteArray &bytes);
    void finishStreams();
    // Closes every connection (unanswered requests stay unanswered).
    void closeConnections();

private:
    void listen(const QHostAddress &address, quint16 port);
    Answer answerFor(Request request);
    QList<StubHTTPConnection *> liveConnections() const;

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    std::deque<Answer> m_answers;
    QList<Request> m_requests;
    QList<QPointer<StubHTTPConnection>> m_connections;
    int m_connectionCount = 0;
    int m_abandonedAnswers = 0;
};

} // namespace veltrane::testing
