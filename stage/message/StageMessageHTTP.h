#pragma once

#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/HTTPSession.h"
#include "stage/message/MatchSlideCue.h"
#include "stage/message/ProPresenterSlidePosition.h"
#include "stage/message/StageMessageTransport.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrane {

// The client of ProPresenter's Network API on this machine: every request goes to
// http://127.0.0.1:<port>, never anywhere else. It keeps nothing between requests but its port
// and its own HTTP session (2 s without data or 3 s in all ends a request; redirects, cookies,
// caches and proxies never apply).
//
// Errors: StageMessageError::response for any answer outside 200..299 or over its size limit
// (a redirect included); HTTPError for a transport failure, json::DecodingError for an answer
// that does not decode, Cancelled once the token is cancelled or the client is destroyed.
//
// Main thread only. The client may be destroyed while a request is pending: the waiter then
// resumes with Cancelled, and no operation touches the client after its request resumes.
class StageMessageHTTP final : public StageMessageTransport {
public:
    static constexpr qint64 answerLimit = 16384;
    static constexpr qint64 presentationAnswerLimit = 2'000'000;

    // Throws StageMessageError::port unless 1 <= port <= 65535. Sends nothing.
    StageMessageHTTP(qint64 port, Clock &clock);
    StageMessageHTTP(const StageMessageHTTP &) = delete;
    StageMessageHTTP &operator=(const StageMessageHTTP &) = delete;
    ~StageMessageHTTP() override;

    int port() const { return m_port; }

    // GET /version: succeeds when "host_description" begins with "ProPresenter " and
    // "api_version" is "v1"; otherwise StageMessageError::response. A body that is not JSON at
    // all throws json::DecodingError.
    QCoro::Task<void> checkVersion(CancellationToken token = {}) override;
    // GET /v1/stage/message, a JSON string. Every failure but cancellation becomes
    // StageMessageError::response.
    QCoro::Task<QString> readMessage(CancellationToken token = {}) override;
    // PUT /v1/stage/message with `text` as one JSON string; the answer's body is ignored.
    QCoro::Task<void> writeMessage(QString text, CancellationToken token = {}) override;
    // DELETE /v1/stage/message; the answer's body is ignored.
    QCoro::Task<void> clearMessage(CancellationToken token = {}) override;

    // GET /v1/presentation/slide_index: the live slide, or none when no slide is live.
    QCoro::Task<std::optional<ProPresenterSlidePosition>> readSlidePosition(CancellationToken token = {});
    // GET /v1/presentation/active: the cue of the live slide at `position` (matchSlideCue), or
    // none when nothing is active or the slide is no timer cue.
    QCoro::Task<std::optional<SlideCue>> readActiveSlideCue(ProPresenterSlidePosition position, QString resiTitle,
        QString planningCenterTitle, CancellationToken token = {});

    // The one exchange under every operation: `method` on `path`, with `body` (when given) sent
    // as one JSON string of Content-Type application/json. Returns the answer's body when its
    // status is 2xx and it holds at most `byteLimit` bytes (never more than
    // presentationAnswerLimit), else throws StageMessageError::response. Transport failures
    // pass through unchanged.
    QCoro::Task<QByteArray> request(
        QString path, QByteArray method, std::optional<QString> body, qint64 byteLimit, CancellationToken token = {});

private:
    int m_port;
    HTTPSession m_session;
};

} // namespace veltrane
