#pragma once

#include "model/PlanningCenterChoice.h"
#include "model/PlanningCenterServiceTypeSource.h"
#include "planningcenter/PlanningCenterDocument.h"
#include "planningcenter/PlanningCenterFollowFrame.h"
#include "planningcenter/PlanningCenterPlanCursor.h"
#include "planningcenter/PlanningCenterSample.h"
#include "planningcenter/PlanningCenterServiceTime.h"
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/Cancellation.h"
#include "platform/Date.h"
#include "readers/PlanningCenterReadingClient.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace veltrane {

class Clock;
class PlanningCenterAccount;
class PlanningCenterTransport;
class TimerRequestBudget;

// The one way to Planning Center's Services API: authorised, paced GET requests that recover once
// from a refused token, with the status mapped onto PlanningCenterError and each answer decoded
// and stamped with Planning Center's clock; on top of them the catalogue (organization, service
// types, plans, service times) and a plan's items, cached for a minute.
//
// One client per source connection (its item cache and plan cursor belong to that source), and
// one for each loader of the setup form; all share the application's account and the Planning
// Center request budget. Main thread only. The client may be deleted while a call is pending:
// the call then ends with Cancelled.
class PlanningCenterClient final : public QObject,
                                   public PlanningCenterServiceTypeSource,
                                   public PlanningCenterReadingClient {
public:
    using QueryItems = QList<std::pair<QString, QString>>;

    // The last item list fetched, for one plan of one organization.
    struct ItemCache {
        // The organization id followed directly by the plan's API path.
        QString key;
        Date date;
        PlanningCenterDocument value;
    };

    static constexpr Duration requestTimeout {60};
    static constexpr Duration itemCacheLifetime {60};
    // Pages of 100 service types, and of 100 items.
    static constexpr int serviceTypePageLimit = 5;
    static constexpr int itemPageLimit = 5;
    static constexpr qsizetype itemLimit = 500;
    static constexpr qsizetype itemIncludedLimit = 10'000;
    // Organization, service type and plan names are cut to this many characters.
    static constexpr qsizetype nameLengthLimit = 256;

    // `budget` is the Planning Center one (TimerRequestBudget::planningCenterLimits), never the
    // cloud budget. Without `transport` the client sends through a PlanningCenterURLTransport of
    // its own. The account, budget and clock must outlive the client.
    PlanningCenterClient(PlanningCenterAccount &account, TimerRequestBudget &budget, Clock &clock,
        std::shared_ptr<PlanningCenterTransport> transport = nullptr, QObject *parent = nullptr);
    ~PlanningCenterClient() override;

    PlanningCenterAccount *account() const { return m_account; }
    const std::shared_ptr<PlanningCenterTransport> &transport() const { return m_transport; }
    const std::optional<ItemCache> &itemCache() const { return m_itemCache; }
    const std::optional<PlanningCenterPlanCursor> &planFollowCursor() const { return m_planFollowCursor; }
    std::optional<PlanningCenterSelection> resolvedSelection() const override { return m_resolvedSelection; }

    // The URL of an API path: exactly "/services/v2" or below "/services/v2/", without "..", "%",
    // "?" or "#", and only ASCII letters, digits, "/", "_" and "-"; the query items in the order
    // given (no "?" without them). Throws PlanningCenterError::response for any other path.
    static QUrl makeURL(const QString &path, const QueryItems &query);

    // One GET request. In order: the account's token, a token of the budget (waiting up to its
    // limit, else SharedTimerError::rateLimited), a cancellation check, the request. A 401 refreshes
    // the token once and sends again (another budget token); a second 401 signs the account out
    // when it still holds the refused token, and throws PlanningCenterError::signedOut either way.
    // 403 throws ::denied, 429 ::rateLimited, anything else outside 2xx ::network. The account's,
    // the budget's, the transport's and the decoder's errors pass through unchanged.
    QCoro::Task<PlanningCenterSample> fetchSample(QString path, QueryItems query, CancellationToken token = {});

    // The signed-in organization's id and name (cut to 256 characters), bound to the account's
    // credential: binding fails with ::signedOut without a credential and ::accountChanged for
    // another organization than the bound one.
    QCoro::Task<PlanningCenterChoice> fetchOrganization(CancellationToken token) override;
    // The organization's service types in Planning Center's order, at most five pages of 100.
    QCoro::Task<QList<PlanningCenterChoice>> fetchServiceTypes(CancellationToken token) override;
    // One page of at most 50 plans of a service type: upcoming ones soonest first, or past ones
    // latest first; each named by its dates and title.
    QCoro::Task<QList<PlanningCenterChoice>> fetchPlans(QString serviceTypeID, bool past, CancellationToken token = {});
    // The service times of the selection's plan, sorted by start (equal starts in Planning
    // Center's order). Plan times that do not qualify are left out.
    QCoro::Task<QList<PlanningCenterServiceTime>> fetchServiceTimes(
        PlanningCenterSelection selection, CancellationToken token = {});
    // All items of the selection's plan in `data` with their item times in `included`, from the
    // cache when fetched for the same organization and plan less than 60 s ago. A failed or
    // cancelled fetch leaves the cache as it was.
    QCoro::Task<PlanningCenterDocument> fetchItems(PlanningCenterSelection selection, CancellationToken token = {});

    // The plan times of the selection's plan (one page of 100; ::response when there are more).
    QCoro::Task<PlanningCenterSample> fetchPlanTimes(PlanningCenterSelection selection, CancellationToken token = {});
    // The LIVE view of the selection's plan with its current and next item times and their items.
    QCoro::Task<PlanningCenterSample> fetchLive(PlanningCenterSelection selection, CancellationToken token = {});

    // Reads the plan the source's selection names: its plan times (`times` when given) and LIVE.
    // A LIVE failure other than Cancelled, ::signedOut and ::accountChanged gives the substitute
    // LIVE sample and a liveFailure text.
    QCoro::Task<PlanningCenterFollowFrame> makeFollowFrame(
        SharedTimerSource source, std::optional<PlanningCenterSample> times, CancellationToken token = {});
    // The plan an automatic-plan source counts on in this poll: where the cursor says it is (or its
    // stored plan), and, once that plan is over, the next plans of its service type that have
    // service times, at most four hops. Replaces the cursor only when it answers; throws
    // ::accountChanged when the credential's organization is not the source's.
    QCoro::Task<PlanningCenterFollowFrame> followPlan(SharedTimerSource source, CancellationToken token = {});

    // The source's countdowns for one poll: settles the plan (following it in automatic plan
    // mode), reads its plan times, LIVE and, when the mode needs them, its items, and computes
    // the service clock; the plan-following notice goes in front of every reading's details.
    // Failures of LIVE and the items become texts of the readings; cancellation, a signed-out
    // account and the rest fail the poll. On success resolvedSelection() is the selection counted.
    QCoro::Task<QList<SharedTimerReading>> fetchReadings(SharedTimerSource source, CancellationToken token) override;

    // Puts plan following's notice in front of every reading's details (joined by one space, cut
    // to the details limit).
    static void prependNotice(QList<SharedTimerReading> &readings, const QString &notice);

    // The API path of the selection's plan.
    static QString planPath(const PlanningCenterSelection &selection);
    // The query of the plan-times requests.
    static QueryItems planTimesQuery();

private:
    // The client after a suspension: throws Cancelled when it is gone (its caller stopped caring).
    static PlanningCenterClient *alive(const QPointer<PlanningCenterClient> &client);
    // Its account: throws Cancelled without the client, PlanningCenterError::signedOut without the
    // account.
    static PlanningCenterAccount *accountOf(const QPointer<PlanningCenterClient> &client);

    QPointer<PlanningCenterAccount> m_account;
    TimerRequestBudget &m_budget;
    Clock &m_clock;
    std::shared_ptr<PlanningCenterTransport> m_transport;
    std::optional<ItemCache> m_itemCache;
    std::optional<PlanningCenterPlanCursor> m_planFollowCursor;
    std::optional<PlanningCenterSelection> m_resolvedSelection;
};

} // namespace veltrane
