/*
 * Serves a small part of ProPresenter's HTTP API on localhost, with the stage message as its
 * changeable state. Each connection passes its requests to answerFor(), which records them,
 * prefers a scripted answer over the built-in route, and may wrap the result so that it is held
 * until releaseAnswers(). Message writes can be made to lag: a PUT is then accepted at once but
 * shows up only after a number of reads.
 */
#include "tests/support/FakeProPresenter.h"

#include "platform/Json.h"
#include "tests/support/SentinelRequest.h"
#include "tests/support/StubHTTPConnection.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpSocket>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {

namespace {

const QByteArray messagePath = "/v1/stage/message";

} // namespace

FakeProPresenter::FakeProPresenter(quint16 port)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        // Connections are numbered from 1.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_connections.append(new StubHTTPConnection(
                socket, int(m_connections.size()) + 1,
                [this](Request request) { return answerFor(std::move(request)); }, this));
        }
    });
    m_server.listen(QHostAddress::LocalHost, port);
}

FakeProPresenter::~FakeProPresenter() = default;

void FakeProPresenter::setLiveSlide(const QUuid &presentation, qint64 index)
{
    // ProPresenter writes identifiers in lower case.
    m_slideIndexBody = json::write(QJsonObject {{u"presentation_index"_s,
        QJsonObject {{u"index"_s, index},
            {u"presentation_id"_s,
                QJsonObject {{u"uuid"_s, presentation.toString(QUuid::WithoutBraces)}, {u"name"_s, u"Sunday"_s}}}}}});
}

void FakeProPresenter::setActivePresentation(const QUuid &presentation, const QStringList &slideLabels)
{
    QJsonArray slides;
    for (const QString &label : slideLabels)
        slides.append(QJsonObject {{u"label"_s, label}, {u"text"_s, u""_s}, {u"enabled"_s, true}, {u"notes"_s, u""_s}});
    m_activePresentationBody = json::write(QJsonObject {{u"presentation"_s,
        QJsonObject {
            {u"id"_s, QJsonObject {{u"uuid"_s, presentation.toString(QUuid::WithoutBraces)}, {u"name"_s, u"Sunday"_s}}},
            {u"groups"_s, QJsonArray {QJsonObject {{u"name"_s, u"Service"_s}, {u"slides"_s, slides}}}}}}});
}

void FakeProPresenter::setMessage(QString text)
{
    m_message = std::move(text);
    // Without this, a lagging PUT would overwrite the new text on a later read.
    m_pendingWrite.reset();
}

void FakeProPresenter::script(QByteArray method, QByteArray path, Answer answer, int times)
{
    m_scripts.append(Script {std::move(method), std::move(path), std::move(answer), times});
}

void FakeProPresenter::refuse(QByteArray method, QByteArray path, int status, int times)
{
    script(std::move(method), std::move(path), Answer {status, {}, "refused"}, times);
}

void FakeProPresenter::redirect(QByteArray method, QByteArray path, QByteArray location, int times)
{
    script(std::move(method), std::move(path), Answer {302, {{"Location", std::move(location)}}, {}}, times);
}

void FakeProPresenter::answerOversized(QByteArray method, QByteArray path, qsizetype bytes, int times)
{
    // The size includes the quotes: 5 bytes give a JSON string of three x's. Below 2 bytes there
    // is no room for quotes and the body is not valid JSON.
    QByteArray body(bytes, 'x');
    if (bytes >= 2) {
        body.front() = '"';
        body.back() = '"';
    }
    script(std::move(method), std::move(path), Answer::json(std::move(body)), times);
}

void FakeProPresenter::holdAnswers(QByteArray method)
{
    m_holding = std::move(method);
}

void FakeProPresenter::releaseAnswers()
{
    // Cleared first, so requests that arrive from here on are answered without a hold.
    m_holding.reset();
    for (const auto &connection : m_connections) {
        if (connection)
            connection->release();
    }
}

const QList<FakeProPresenter::Request> &FakeProPresenter::requestsBeforeASentinel()
{
    EXPECT_TRUE(sentinelAnswered(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()))));
    // The sentinel request reached this server and was recorded as well; filtering the stored list
    // keeps it out of later counts.
    m_requests = withoutSentinels(m_requests);
    return m_requests;
}

int FakeProPresenter::requestCount(QByteArrayView method, QByteArrayView path) const
{
    int count = 0;
    // The target is compared whole, so a path followed by a query string does not count as the
    // bare path.
    for (const auto &request : m_requests)
        count += (request.method == method && request.target == path) ? 1 : 0;
    return count;
}

FakeProPresenter::Answer FakeProPresenter::answerFor(Request request)
{
    m_requests.append(request);
    // A scripted answer stands in for the route: it has no effect on the message.
    std::optional<Answer> scripted = scriptedAnswer(request);
    Answer answer = scripted ? std::move(*scripted) : routeAnswer(request);
    // Empty bodies, such as those of 204 answers, stay empty, and scripted answers go out exactly
    // as given.
    if (!scripted && !answer.body.isEmpty())
        answer.body += m_bodyEnd;
    // An empty method holds every request. The route has already run by now, so a held PUT has
    // taken effect although its client is still waiting.
    if (m_holding && (m_holding->isEmpty() || *m_holding == request.method))
        answer = Answer::held(std::move(answer));
    return answer;
}

std::optional<FakeProPresenter::Answer> FakeProPresenter::scriptedAnswer(const Request &request)
{
    // The earliest matching script wins; a later one for the same method and path takes over once
    // that one is used up.
    for (qsizetype i = 0; i < m_scripts.size(); ++i) {
        Script &script = m_scripts[i];
        if (script.method != request.method || script.path != request.target)
            continue;
        // Copied before the removal below, which would leave the reference dangling.
        Answer answer = script.answer;
        // With 2 times, the first match leaves 1 and the second reaches 0 and removes the script,
        // so the third request gets the route's answer.
        if (script.remaining != forever && --script.remaining <= 0)
            m_scripts.removeAt(i);
        return answer;
    }
    return std::nullopt;
}

FakeProPresenter::Answer FakeProPresenter::routeAnswer(const Request &request)
{
    const auto readOnly = [&request](const QByteArray &body) {
        return request.method == "GET" ? Answer::json(body) : Answer {405, {}, "method not allowed"};
    };
    if (request.target == messagePath)
        return messageAnswer(request);
    if (request.target == "/version")
        return readOnly(m_versionBody);
    if (request.target == "/v1/presentation/slide_index")
        return readOnly(m_slideIndexBody);
    if (request.target == "/v1/presentation/active")
        return readOnly(m_activePresentationBody);
    return Answer {404, {}, "not found"};
}

FakeProPresenter::Answer FakeProPresenter::messageAnswer(const Request &request)
{
    if (request.method == "GET") {
        // With a lag of 2, the two GETs after a PUT still return the old text and the third
        // returns the new one. A lag of forever is not counted down, so the write never shows.
        if (m_pendingWrite && m_pendingReads == 0)
            setMessage(*m_pendingWrite);
        else if (m_pendingWrite && m_pendingReads != forever)
            --m_pendingReads;
        return Answer::json(json::write(QJsonValue(m_message)));
    }
    if (request.method == "PUT") {
        // An exact comparison: a content type with a charset parameter is refused.
        if (request.header("Content-Type") != "application/json")
            return Answer {400, {}, "the body must be application/json"};
        QJsonValue text;
        try {
            // A parse failure leaves the value null, so malformed JSON and JSON of another type
            // both get the 400 below.
            text = json::parse(request.body);
        } catch (const json::DecodingError &) {
        }
        if (!text.isString())
            return Answer {400, {}, "the body must be a JSON string"};
        if (m_writeLag == 0) {
            setMessage(text.toString());
        } else {
            // A second PUT during the lag replaces the waiting text and starts the count again.
            m_pendingWrite = text.toString();
            m_pendingReads = m_writeLag;
        }
        return Answer {204, {}, {}};
    }
    if (request.method == "DELETE") {
        // A delete ignores the lag: the message is empty at once, and setMessage() drops any
        // waiting write.
        setMessage(QString());
        return Answer {204, {}, {}};
    }
    return Answer {405, {}, "method not allowed"};
}

} // namespace veltrane::testing
