#pragma once

#include "planningcenter/PlanningCenterTransport.h"
#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/HTTPTypes.h"
#include "platform/WaitPoint.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace veltrane::testing {

// Planning Center behind the transport interface, without a network. Answers are scripted by
// route: method, path and query items (compared after percent-decoding; a route names the items
// it needs, others may stand beside them). A route answers its queued answers in turn and keeps
// repeating the last one; a request no route takes gets 404. Every request is recorded as it was
// given. The answer's receivedAt is the clock's now() after its delay, so a test on the virtual
// clock decides how long Planning Center takes.
class FakePlanningCenterTransport final : public PlanningCenterTransport {
public:
    using QueryItems = QList<std::pair<QString, QString>>;

    struct Answer {
        int status = 200;
        QByteArray body {};
        // What the Date header would have given.
        std::optional<Date> serverDate {};
        // How long the answer takes on the clock.
        Duration delay {0};
        // Thrown in place of an answer (a session error, say).
        std::exception_ptr error {};
    };

    explicit FakePlanningCenterTransport(Clock &clock);

    // An answer whose body is the fixture file tests/planningcenter/fixtures/<name>.
    static Answer fixture(const QString &name, int status = 200);
    // The bytes of that fixture file; fails the test when it is missing.
    static QByteArray fixtureBytes(const QString &name);

    // Queues answers for requests of `method` on `path` that carry every item of `query`.
    // When several routes match, the one naming the most query items wins.
    void route(const QByteArray &method, const QString &path, Answer answer, QueryItems query = {});
    void route(const QByteArray &method, const QString &path, std::vector<Answer> answers, QueryItems query = {});
    // Drops every route.
    void clearRoutes() { m_routes.clear(); }

    // The next request that matches waits, before its answer is chosen, until release().
    void holdNext(const QByteArray &method, const QString &path);
    int heldCount() const { return int(m_held.size()); }
    // Lets the oldest held request go on; with `error` it throws that instead.
    void release(std::exception_ptr error = {});

    QCoro::Task<PlanningCenterHTTPResult> send(HTTPRequest request) override;

    const std::vector<HTTPRequest> &requests() const { return m_requests; }
    // Requests sent to `method` on `path`, any query.
    int count(const QByteArray &method, const QString &path) const;
    // The decoded query items of a request, in order.
    static QueryItems queryItems(const HTTPRequest &request);

private:
    struct Route {
        QByteArray method;
        QString path;
        QueryItems query;
        std::deque<Answer> answers;
    };
    struct Hold {
        QByteArray method;
        QString path;
    };

    Answer answerFor(const HTTPRequest &request);

    Clock &m_clock;
    std::vector<Route> m_routes;
    std::vector<Hold> m_holdRequests;
    std::deque<Waker> m_held;
    std::vector<HTTPRequest> m_requests;
};

} // namespace veltrane::testing
