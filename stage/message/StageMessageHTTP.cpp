#include "stage/message/StageMessageHTTP.h"

#include "platform/Json.h"
#include "platform/Text.h"
#include "stage/message/ProPresenterCuePresentationResponse.h"
#include "stage/message/ProPresenterSlidePositionResponse.h"
#include "stage/message/StageMessageError.h"

#include <QJsonObject>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace veltrane {

namespace {

// Keep a missing or stalled ProPresenter from holding up the half-second loops for long. The
// session's own body limit is the largest answer any operation accepts; request() applies the
// smaller ones.
HTTPSession::Configuration sessionConfiguration()
{
    return HTTPSession::Configuration {
        .requestTimeout = 2s,
        .resourceTimeout = 3s,
        .maximumBodyBytes = StageMessageHTTP::presentationAnswerLimit,
    };
}

int checkedPort(qint64 port)
{
    if (port < 1 || port > 65535)
        throw StageMessageError(StageMessageError::port);
    return int(port);
}

// ProPresenter names itself "ProPresenter <version>". Compared by user-perceived characters, so a
// combining mark on the blank does not pass for the blank.
bool isProPresenterHost(QStringView hostDescription)
{
    static const QString prefix = u"ProPresenter "_s;
    return canonicallyEqual(graphemePrefix(hostDescription, graphemeCount(prefix)), prefix);
}

} // namespace

StageMessageHTTP::StageMessageHTTP(qint64 port, Clock &clock)
    : m_port(checkedPort(port))
    , m_session(sessionConfiguration(), clock)
{
}

StageMessageHTTP::~StageMessageHTTP() = default;

QCoro::Task<QByteArray> StageMessageHTTP::request(
    QString path, QByteArray method, std::optional<QString> body, qint64 byteLimit, CancellationToken token)
{
    HTTPRequest request {
        QUrl(u"http://127.0.0.1:"_s + QString::number(m_port) + path, QUrl::StrictMode), std::move(method)};
    if (body) {
        request.headers.emplaceBack("Content-Type", "application/json");
        request.body = json::write(QJsonValue(*body));
    }

    HTTPResponse response;
    try {
        // Nothing of `this` is touched after this point: the client may be gone by now.
        response = co_await m_session.send(std::move(request), token);
    } catch (const HTTPError &error) {
        if (error.kind() != HTTPError::bodyTooLarge)
            throw;
        throw StageMessageError(StageMessageError::response);
    }
    // A 3xx lands here too: the session never follows redirects.
    if (response.statusCode < 200 || response.statusCode > 299 || response.body.size() > byteLimit)
        throw StageMessageError(StageMessageError::response);
    co_return response.body;
}

QCoro::Task<void> StageMessageHTTP::checkVersion(CancellationToken token)
{
    const QByteArray body = co_await request(u"/version"_s, "GET", std::nullopt, answerLimit, token);
    const QJsonValue answer = json::parse(body); // not JSON at all: the reader's own error
    const QJsonObject object = answer.toObject();
    const QJsonValue host = object.value(u"host_description");
    const QJsonValue version = object.value(u"api_version");
    if (!answer.isObject() || !host.isString() || !version.isString() || !isProPresenterHost(host.toString())
        || !canonicallyEqual(version.toString(), u"v1"))
        throw StageMessageError(StageMessageError::response);
}

QCoro::Task<QString> StageMessageHTTP::readMessage(CancellationToken token)
{
    // Whoever reads the message only needs to know that it could not: every failure is the one
    // error, except cancellation, which is no failure.
    QJsonValue message;
    try {
        const QByteArray body = co_await request(u"/v1/stage/message"_s, "GET", std::nullopt, answerLimit, token);
        message = json::parse(body);
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        throw StageMessageError(StageMessageError::response);
    }
    if (!message.isString())
        throw StageMessageError(StageMessageError::response);
    co_return message.toString();
}

QCoro::Task<void> StageMessageHTTP::writeMessage(QString text, CancellationToken token)
{
    co_await request(u"/v1/stage/message"_s, "PUT", std::move(text), answerLimit, token);
}

QCoro::Task<void> StageMessageHTTP::clearMessage(CancellationToken token)
{
    co_await request(u"/v1/stage/message"_s, "DELETE", std::nullopt, answerLimit, token);
}

QCoro::Task<std::optional<ProPresenterSlidePosition>> StageMessageHTTP::readSlidePosition(CancellationToken token)
{
    const QByteArray body
        = co_await request(u"/v1/presentation/slide_index"_s, "GET", std::nullopt, answerLimit, token);
    co_return ProPresenterSlidePositionResponse::fromJSON(json::parse(body)).presentationIndex;
}

QCoro::Task<std::optional<SlideCue>> StageMessageHTTP::readActiveSlideCue(
    ProPresenterSlidePosition position, QString resiTitle, QString planningCenterTitle, CancellationToken token)
{
    const QByteArray body
        = co_await request(u"/v1/presentation/active"_s, "GET", std::nullopt, presentationAnswerLimit, token);
    const auto response = ProPresenterCuePresentationResponse::fromJSON(json::parse(body));
    if (!response.presentation)
        co_return std::nullopt;
    co_return matchSlideCue(*response.presentation, position, resiTitle, planningCenterTitle);
}

} // namespace veltrane
