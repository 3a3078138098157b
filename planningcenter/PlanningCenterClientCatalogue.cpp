// The client's catalogue calls (organization, service types, plans, service times) and a plan's
// item list with its cache.

#include "planningcenter/PlanningCenterClient.h"

#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

[[noreturn]] void failResponse()
{
    throw PlanningCenterError(PlanningCenterError::response);
}

// The picker name of a plan: its dates and title, those that are non-empty, joined by " · ".
QString planName(const PlanningCenterResource &plan)
{
    // Dates "May 5" with title "Easter" give "May 5 · Easter"; with an empty title just "May 5".
    // When both are missing the name is empty, and fetchPlans still lists the plan.
    QStringList parts;
    for (const QString &key : {u"dates"_s, u"title"_s}) {
        const std::optional<QString> part = plan.stringAttribute(key);
        if (part && !part->isEmpty())
            parts.append(*part);
    }
    return graphemePrefix(parts.join(u" \u00B7 "_s), PlanningCenterClient::nameLengthLimit);
}

// The query items of each request, built outside the coroutines: g++ 12 cannot keep an initializer
// list across a co_await.
PlanningCenterClient::QueryItems organizationQuery()
{
    return {{u"fields[Organization]"_s, u"name"_s}};
}

PlanningCenterClient::QueryItems serviceTypesQuery(int page)
{
    // Pages count from 0, so page 2 starts at offset 200. The factor must stay equal to per_page,
    // or pages would overlap or leave gaps.
    return {
        {u"per_page"_s, u"100"_s}, {u"offset"_s, QString::number(page * 100)}, {u"fields[ServiceType]"_s, u"name"_s}};
}

PlanningCenterClient::QueryItems plansQuery(bool past)
{
    // fetchPlans reads a single page, so the order also decides which 50 plans are seen: the
    // nearest ones in either direction. The leading "-" sorts descending.
    return {
        {u"filter"_s, past ? u"past"_s : u"future"_s},
        {u"order"_s, past ? u"-sort_date"_s : u"sort_date"_s},
        {u"per_page"_s, u"50"_s},
        {u"fields[Plan]"_s, u"title,dates,sort_date"_s},
    };
}

PlanningCenterClient::QueryItems itemsQuery(int page)
{
    // `include` brings the item times along in the same answer, where they arrive in `included`.
    // The fixed order by sequence lets fetchItems append page after page and keep the plan's
    // order.
    return {
        {u"include"_s, u"item_times"_s},
        {u"order"_s, u"sequence"_s},
        {u"per_page"_s, u"100"_s},
        {u"offset"_s, QString::number(page * 100)},
        {u"fields[Item]"_s, u"title,length,sequence,item_type,service_position,item_times"_s},
        {u"fields[ItemTime]"_s, u"exclude,item,plan_time,plan"_s},
    };
}

} // namespace

QCoro::Task<PlanningCenterChoice> PlanningCenterClient::fetchOrganization(CancellationToken token)
{
    const QPointer<PlanningCenterClient> self(this);
    const PlanningCenterSample sample = co_await fetchSample(u"/services/v2"_s, organizationQuery(), token);
    if (sample.document.data.isEmpty())
        failResponse();
    // The resource's type is not checked: the root of the API answers the organization.
    const PlanningCenterResource &organization = sample.document.data.front();
    const std::optional<QString> name = organization.stringAttribute(u"name"_s);
    if (!isValidPlanningCenterID(organization.id) || !name)
        failResponse();
    // The account is looked up again after the suspension. Binding comes before the answer, so an
    // organization the account refuses is never returned as a choice. The account gets the full
    // name; only the choice carries the shortened one.
    QCoro::Task<void> binding = accountOf(self)->bindOrganization(organization.id, *name);
    co_await std::move(binding);
    co_return PlanningCenterChoice {organization.id, graphemePrefix(*name, nameLengthLimit)};
}

// Asks page by page until the service announces no more or five pages are read. The last offset is
// then 400, and further service types are left out without an error, unlike in fetchItems. An
// error on a later page discards the earlier ones.
QCoro::Task<QList<PlanningCenterChoice>> PlanningCenterClient::fetchServiceTypes(CancellationToken token)
{
    const QPointer<PlanningCenterClient> self(this);
    QList<PlanningCenterChoice> choices;
    for (int page = 0; page < serviceTypePageLimit; ++page) {
        const PlanningCenterSample sample
            = co_await alive(self)->fetchSample(u"/services/v2/service_types"_s, serviceTypesQuery(page), token);
        for (const PlanningCenterResource &serviceType : sample.document.data) {
            // One entry with a malformed id is skipped and does not fail the list; a missing name
            // is replaced by "Service".
            if (!isValidPlanningCenterID(serviceType.id))
                continue;
            const QString name = serviceType.stringAttribute(u"name"_s).value_or(u"Service"_s);
            choices.append(PlanningCenterChoice {serviceType.id, graphemePrefix(name, nameLengthLimit)});
        }
        if (!sample.document.hasMore)
            break;
    }
    co_return choices;
}

QCoro::Task<QList<PlanningCenterChoice>> PlanningCenterClient::fetchPlans(
    QString serviceTypeID, bool past, CancellationToken token)
{
    // Checked before the id becomes part of the path, because makeURL judges only characters and
    // the root and cannot tell a malformed id from a good one.
    if (!isValidPlanningCenterID(serviceTypeID))
        failResponse();
    const PlanningCenterSample sample
        = co_await fetchSample(u"/services/v2/service_types/"_s + serviceTypeID + u"/plans"_s, plansQuery(past), token);
    QList<PlanningCenterChoice> choices;
    for (const PlanningCenterResource &plan : sample.document.data) {
        if (isValidPlanningCenterID(plan.id))
            choices.append(PlanningCenterChoice {plan.id, planName(plan)});
    }
    co_return choices;
}

QCoro::Task<QList<PlanningCenterServiceTime>> PlanningCenterClient::fetchServiceTimes(
    PlanningCenterSelection selection, CancellationToken token)
{
    const PlanningCenterSample sample
        = co_await fetchSample(planPath(selection) + u"/plan_times"_s, planTimesQuery(), token);
    QList<PlanningCenterServiceTime> times;
    for (const PlanningCenterResource &planTime : sample.document.data) {
        const std::optional<Date> start = planTime.dateAttribute(u"starts_at"_s);
        // A missing time_type differs from "service" as well, so such a plan time is skipped, as
        // is one whose start is absent or unreadable. A missing end is accepted and stays empty.
        if (planTime.attributes.isEmpty() || planTime.stringAttribute(u"time_type"_s) != u"service"
            || !isValidPlanningCenterID(planTime.id) || !start)
            continue;
        // Unlike the service clock, the form shows an end before the start as it is.
        times.append(PlanningCenterServiceTime {
            .id = planTime.id,
            .name = planTime.stringAttribute(u"name"_s).value_or(u"Service"_s),
            .start = *start,
            .end = planTime.dateAttribute(u"ends_at"_s),
        });
    }
    // The sort must be stable to keep equal starts in the order they arrived.
    std::stable_sort(times.begin(), times.end(),
        [](const PlanningCenterServiceTime &a, const PlanningCenterServiceTime &b) { return a.start < b.start; });
    co_return times;
}

QCoro::Task<PlanningCenterDocument> PlanningCenterClient::fetchItems(
    PlanningCenterSelection selection, CancellationToken token)
{
    const QString path = planPath(selection);
    // The organization id is part of the key, so a plan with the same ids in another organization
    // does not hit the cache.
    const QString key = selection.organizationID + path;
    // The comparison is strict: a list exactly 60 s old is fetched again. A hit returns a copy
    // without any request or budget use.
    if (m_itemCache && m_itemCache->key == key && m_clock.now() - m_itemCache->date < itemCacheLifetime)
        co_return PlanningCenterDocument(m_itemCache->value);

    const QPointer<PlanningCenterClient> self(this);
    PlanningCenterDocument items;
    for (int page = 0;; ++page) {
        const PlanningCenterSample sample
            = co_await alive(self)->fetchSample(path + u"/items"_s, itemsQuery(page), token);
        items.data.append(sample.document.data);
        items.included.append(sample.document.included);
        // Checked after each page, so an answer larger than asked for cannot grow the list
        // unchecked. Exactly 500 items pass; 501 fail.
        if (items.data.size() > itemLimit || items.included.size() > itemIncludedLimit)
            failResponse();
        if (!sample.document.hasMore)
            break;
        // Five pages hold every item a plan may have; one that announces more is not complete.
        if (page + 1 == itemPageLimit)
            failResponse();
    }
    // Catches a cancellation that came in during the last request, before the cache is touched.
    token.throwIfCancelled();
    // Written only once every page is in, so a failure halfway leaves the former list in place.
    // The lifetime counts from here, not from the first request. The cache keeps its own copy of
    // the list returned below.
    alive(self)->m_itemCache = ItemCache {key, self->m_clock.now(), items};
    co_return items;
}

} // namespace veltrane
