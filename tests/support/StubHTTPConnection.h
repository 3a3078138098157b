#pragma once

#include "tests/support/StubHTTPRecords.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>

namespace veltrane::testing {

// One accepted connection of StubHTTPServer: parses requests one after the other (keep-alive),
// asks the server for each answer and delivers it. A request that arrives while an answer is
// still held or streaming waits its turn.
class StubHTTPConnection final : public QObject {
    Q_OBJECT

public:
    // `answerFor` records the request and returns its scripted answer.
    StubHTTPConnection(
        QTcpSocket *socket, int number, std::function<StubHTTPAnswer(StubHTTPRequest)> answerFor, QObject *parent);
    ~StubHTTPConnection() override;

    // True while an answer has begun but is not complete (held, in pieces or streaming).
    bool isBusy() const { return m_pending.has_value(); }
    bool isOpen() const;

    void release();
    void streamMore(const QByteArray &bytes);
    void finishStream();
    void close();

Q_SIGNALS:
    // The client closed the connection; `midAnswer` when an answer was still unfinished.
    void closedByClient(bool midAnswer);

private:
    void readRequests();
    void deliver(StubHTTPAnswer answer, bool closeAfter);
    void writePiece();
    void complete();

    QPointer<QTcpSocket> m_socket;
    int m_number;
    std::function<StubHTTPAnswer(StubHTTPRequest)> m_answerFor;
    QByteArray m_buffer;
    std::optional<StubHTTPAnswer> m_pending;
    bool m_closeAfterPending = false;
    QByteArray m_unsentPieces;
    QTimer m_pieceTimer;
    bool m_closing = false;
};

} // namespace veltrane::testing
