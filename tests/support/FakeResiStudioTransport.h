#pragma once

#include "platform/Clock.h"
#include "platform/WaitPoint.h"
#include "resi/ResiStudioTransport.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <exception>
#include <vector>

namespace veltrane::testing {

// Resi Studio behind the transport interface, without a network. Answers are scripted per route
// (method and path, the query ignored): a route answers its queued answers in turn and keeps
// repeating the last one; a request no route takes gets 404. Every request is recorded as given.
// receivedAt is the clock's now() when the answer is handed over.
class FakeResiStudioTransport final : public ResiStudioTransport {
public:
    struct Answer {
        int status = 200;
        HTTPHeaders headers {};
        QByteArray body {};
        std::optional<Date> serverDate {};
        // Thrown in place of an answer (a session error, say).
        std::exception_ptr error {};
    };

    explicit FakeResiStudioTransport(Clock &clock, ResiStudioService service = ResiStudioService::production());

    void route(const QByteArray &method, const QString &path, Answer answer);
    void route(const QByteArray &method, const QString &path, std::vector<Answer> answers);

    // The next request of `method` on `path` waits, before its answer is chosen, until release()
    // (or until its cancellation token is cancelled: it then throws Cancelled).
    void holdNext(const QByteArray &method, const QString &path);
    int heldCount() const;
    // Lets the oldest held request go on.
    void release();

    QCoro::Task<ResiStudioHTTPResult> send(ResiStudioRequest request, CancellationToken token = {}) override;
    const ResiStudioService &service() const override { return m_service; }

    const std::vector<ResiStudioRequest> &requests() const { return m_requests; }
    int count(const QByteArray &method, const QString &path) const;

private:
    struct Route {
        QByteArray method;
        QString path;
        std::deque<Answer> answers;
    };
    struct Hold {
        QByteArray method;
        QString path;
    };

    Answer answerFor(const ResiStudioRequest &request);

    Clock &m_clock;
    ResiStudioService m_service;
    std::vector<Route> m_routes;
    std::vector<Hold> m_holdRequests;
    std::deque<Waker> m_held;
    std::vector<ResiStudioRequest> m_requests;
};

} // namespace veltrane::testing
