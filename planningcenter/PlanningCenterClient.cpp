// The client's request sender: URL rules, token, pacing, the one retry after a refused token,
// and the mapping of statuses.

#include "planningcenter/PlanningCenterClient.h"

#include "model/TimerRequestBudget.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterTransport.h"
#include "planningcenter/PlanningCenterURLTransport.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/Clock.h"
#include "platform/HTTPTypes.h"

#include <QUrlQuery>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Compares code units with ASCII ranges, so letters and digits of other scripts are refused, and
// so is a single ".".
bool isPathCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '/' || u == '_'
        || u == '-';
}

HTTPRequest makeRequest(const QUrl &url, const QString &accessToken)
{
    HTTPRequest request;
    request.url = url;
    request.method = QByteArrayLiteral("GET");
    request.headers = {
        {QByteArrayLiteral("Authorization"), "Bearer " + accessToken.toUtf8()},
        {QByteArrayLiteral("X-PCO-API-Version"), QByteArrayLiteral("2018-08-01")},
        {QByteArrayLiteral("User-Agent"), planningCenterUserAgent()},
    };
    request.timeout = PlanningCenterClient::requestTimeout;
    return request;
}

} // namespace

// The returned pointer holds only until the next co_await, since the client may be deleted during
// any suspension. Callers therefore ask again after each one instead of keeping it.
PlanningCenterClient *PlanningCenterClient::alive(const QPointer<PlanningCenterClient> &client)
{
    if (!client)
        throw Cancelled();
    return client;
}

PlanningCenterAccount *PlanningCenterClient::accountOf(const QPointer<PlanningCenterClient> &client)
{
    PlanningCenterAccount *account = alive(client)->account();
    if (!account)
        throw PlanningCenterError(PlanningCenterError::signedOut);
    return account;
}

PlanningCenterClient::PlanningCenterClient(PlanningCenterAccount &account, TimerRequestBudget &budget, Clock &clock,
    std::shared_ptr<PlanningCenterTransport> transport, QObject *parent)
    : QObject(parent)
    , m_account(&account)
    , m_budget(budget)
    , m_clock(clock)
    , m_transport(transport ? std::move(transport) : std::make_shared<PlanningCenterURLTransport>(clock))
{
}

PlanningCenterClient::~PlanningCenterClient() = default;

QUrl PlanningCenterClient::makeURL(const QString &path, const QueryItems &query)
{
    // The slash in the prefix matters: "/services/v2x" is neither the root nor below it and is
    // refused.
    const bool underRoot = path == u"/services/v2" || path.startsWith(u"/services/v2/");
    const bool forbidden = path.contains(u".."_s) || path.contains(u'%') || path.contains(u'?') || path.contains(u'#');
    if (!underRoot || forbidden || !std::all_of(path.cbegin(), path.cend(), isPathCharacter))
        throw PlanningCenterError(PlanningCenterError::response);
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(PlanningCenterURLTransport::defaultHost());
    url.setPath(path);
    if (!query.isEmpty()) {
        QUrlQuery items;
        items.setQueryItems(query);
        url.setQuery(items);
    }
    return url;
}

// The parameters are taken by value because the coroutine outlives the caller's expression. After
// the first suspension the members are reached through `self`, not `this`.
QCoro::Task<PlanningCenterSample> PlanningCenterClient::fetchSample(
    QString path, QueryItems query, CancellationToken token)
{
    // Built first, so a bad path fails before an access token is asked for or the budget is
    // charged.
    const QUrl url = makeURL(path, query);
    const QPointer<PlanningCenterClient> self(this);
    QString accessToken = co_await accountOf(self)->accessToken();
    bool retryAllowed = true;
    for (;;) {
        // Inside the loop, so the retry after a 401 waits for and spends a budget token of its
        // own.
        co_await alive(self)->m_budget.acquire(QString(TimerRequestBudget::planningCenterKey), true, token);
        token.throwIfCancelled();
        // Taken after the wait for the budget, so the sample carries the time of sending and not
        // of queueing.
        const Date sentAt = alive(self)->m_clock.now();
        // This copy keeps the transport alive while the request is pending, even if the client is
        // deleted meanwhile.
        const std::shared_ptr<PlanningCenterTransport> transport = self->m_transport;
        const PlanningCenterHTTPResult result = co_await transport->send(makeRequest(url, accessToken));
        if (result.status == 401) {
            // Example: token A gets a 401, the account is asked for a new one and gives B, and the
            // loop sends again. If B gets a 401 too, the flag is false and the code below decides
            // about signing out: it does so while the account still holds B, but not when it
            // already holds a newer token C.
            if (retryAllowed) {
                retryAllowed = false;
                accessToken = co_await accountOf(self)->accessToken(true, accessToken);
                continue;
            }
            // Another request may have renewed the token meanwhile: then this refusal says
            // nothing about the account, which stays signed in.
            PlanningCenterAccount *account = accountOf(self);
            if (account->credential() && account->credential()->accessToken == accessToken) {
                QCoro::Task<void> signingOut = account->signOut();
                co_await std::move(signingOut);
            }
            throw PlanningCenterError(PlanningCenterError::signedOut);
        }
        if (result.status == 403)
            throw PlanningCenterError(PlanningCenterError::denied);
        if (result.status == 429)
            throw PlanningCenterError(PlanningCenterError::rateLimited);
        // Whatever is left outside 200 to 299, such as 304 or 500, ends here; it is not retried.
        if (result.status < 200 || result.status > 299)
            throw PlanningCenterError(PlanningCenterError::network);
        co_return PlanningCenterSample::make(PlanningCenterDocument::fromJSON(result.data), result, sentAt);
    }
}

QString PlanningCenterClient::planPath(const PlanningCenterSelection &selection)
{
    // The ids are joined in unchecked; makeURL tests the finished path. "12" and "34" give
    // "/services/v2/service_types/12/plans/34". fetchItems also uses this path in its cache key.
    return u"/services/v2/service_types/"_s + selection.serviceTypeID + u"/plans/"_s + selection.planID;
}

PlanningCenterClient::QueryItems PlanningCenterClient::planTimesQuery()
{
    // The field list has to name each attribute that fetchServiceTimes reads, since the service
    // leaves out fields that are not asked for.
    return {{u"per_page"_s, u"100"_s}, {u"fields[PlanTime]"_s, u"name,time_type,starts_at,ends_at"_s}};
}

} // namespace veltrane
