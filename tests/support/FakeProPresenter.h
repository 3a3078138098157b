#pragma once

#include "tests/support/StubHTTPRecords.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUuid>

#include <optional>

namespace veltrane::testing {

class StubHTTPConnection;

// ProPresenter's Network API as the stage code sees it, in process on 127.0.0.1:
//   GET/PUT/DELETE /v1/stage/message   the Stage Message, a JSON string both ways; a PUT whose
//                                      Content-Type is not "application/json" is refused (400)
//   GET /version                       {"api_version":"v1","host_description":"ProPresenter 7.16.2",...}
//   GET /v1/presentation/slide_index   {"presentation_index":null} until set
//   GET /v1/presentation/active        {"presentation":null} until set
// Like ProPresenter, every body of these routes ends in "\r\n\r\n" (setBodyEnd changes that).
// Anything else is 404 (405 for another method on a known path). Every request is recorded.
// Tests script its misbehaviour: refusals, redirects, oversized or arbitrary answers, held
// (delayed) answers, writes that take effect late or never, and operator edits (setMessage).
class FakeProPresenter final : public QObject {
    Q_OBJECT

public:
    using Answer = StubHTTPAnswer;
    using Request = StubHTTPRequest;

    static constexpr int forever = -1;

    // An ephemeral port unless one is given; check isListening().
    explicit FakeProPresenter(quint16 port = 0);
    ~FakeProPresenter() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

    // The Stage Message ProPresenter shows. setMessage is the operator typing one (it also drops a
    // write that has not taken effect yet).
    QString message() const { return m_message; }
    void setMessage(QString text);

    // Bytes after every body of the routes above (not of scripted answers).
    void setBodyEnd(QByteArray bytes) { m_bodyEnd = std::move(bytes); }

    // Bodies of the read-only routes, sent as they are (JSON or not) and then the body end.
    void setVersionBody(QByteArray body) { m_versionBody = std::move(body); }
    void setSlideIndexBody(QByteArray body) { m_slideIndexBody = std::move(body); }
    void setActivePresentationBody(QByteArray body) { m_activePresentationBody = std::move(body); }

    // The live slide: slide `index` of `presentation` (as the slide_index route reports it), or
    // none (setNoLiveSlide).
    void setLiveSlide(const QUuid &presentation, qint64 index);
    void setNoLiveSlide() { m_slideIndexBody = R"({"presentation_index":null})"; }
    // The active presentation: one group whose enabled slides carry these labels and no text.
    void setActivePresentation(const QUuid &presentation, const QStringList &slideLabels);

    // A PUT of the message takes effect only after `reads` more GETs of it have answered the old
    // text; forever: it is acknowledged but never applied. 0 (the default): at once.
    void setWriteLag(int reads) { m_writeLag = reads; }

    // The next `times` requests of `method` on `path` (forever: all of them) get `answer` and have
    // no other effect. Scripts for one route are used in the order given.
    void script(QByteArray method, QByteArray path, Answer answer, int times = 1);
    void refuse(QByteArray method, QByteArray path, int status, int times = 1);
    void redirect(QByteArray method, QByteArray path, QByteArray location, int times = 1);
    // A 200 whose body is `bytes` bytes of JSON-string text (a valid message, if it were small).
    void answerOversized(QByteArray method, QByteArray path, qsizetype bytes, int times = 1);
    void clearScripts() { m_scripts.clear(); }

    // Answers of `method` (of every method when empty) wait until releaseAnswers(); what a
    // request does to the message happens when it arrives.
    void holdAnswers(QByteArray method = {});
    // Sends the held answers and stops holding.
    void releaseAnswers();

    const QList<Request> &requests() const { return m_requests; }
    int requestCount(QByteArrayView method, QByteArrayView path) const;
    // The requests seen by the time a sentinel of the test's own is answered (see
    // sentinelAnswered); the sentinel is left out of the record. Not while every answer is held.
    const QList<Request> &requestsBeforeASentinel();

private:
    struct Script {
        QByteArray method;
        QByteArray path;
        Answer answer;
        int remaining;
    };

    Answer answerFor(Request request);
    std::optional<Answer> scriptedAnswer(const Request &request);
    Answer routeAnswer(const Request &request);
    Answer messageAnswer(const Request &request);

    QTcpServer m_server;
    QList<QPointer<StubHTTPConnection>> m_connections;
    QList<Request> m_requests;
    QList<Script> m_scripts;

    QString m_message;
    std::optional<QString> m_pendingWrite;
    int m_pendingReads = 0;
    int m_writeLag = 0;

    QByteArray m_bodyEnd = "\r\n\r\n";
    QByteArray m_versionBody = R"({"api_version":"v1","host_description":"ProPresenter 7.16.2",)"
                               R"("name":"Stage Mac","os_version":"14.4.1","platform":"mac"})";
    QByteArray m_slideIndexBody = R"({"presentation_index":null})";
    QByteArray m_activePresentationBody = R"({"presentation":null})";

    std::optional<QByteArray> m_holding; // the method held; empty: all
};

} // namespace veltrane::testing
