/*
 * Decides from a plan's service times and its LIVE document whether an automatically followed plan
 * is over. The checks run in sequence and any missing, ambiguous or unreadable evidence answers
 * false. The plan times must all have ended first; only then is LIVE consulted, down to the one
 * item time it may still name.
 */
#include "planningcenter/PlanningCenterFollowFrame.h"

#include "planningcenter/PlanningCenterClock.h"
#include "planningcenter/records/PlanningCenterError.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// The relation `key` written with "data": null.
bool isExplicitNull(const PlanningCenterResource::Relationships &relationships, const QString &key)
{
    // A relation that is absent, or present with unusable data, is not an explicit null, so it
    // does not count as LIVE saying that nothing is there.
    const auto relation = relationships.constFind(key);
    return relation != relationships.cend() && relation->isExplicitNull;
}

} // namespace

bool isPlanFinished(const PlanningCenterSelection &selection, const PlanningCenterDocument &planTimes,
    const PlanningCenterDocument &live, Date sourceNow)
{
    if (!isValidSelection(selection) || selection.planMode != PlanningCenterPlanMode::automatic)
        return false;
    QList<PlanningCenterClock::Service> services;
    try {
        services = PlanningCenterClock::services(planTimes.data, planTimes.hasMore);
    } catch (const PlanningCenterError &) {
        // The error becomes a plain false here, which keeps the promise of never throwing.
        return false;
    }
    // A service without an end fails the test, and an end exactly at sourceNow passes it.
    if (!std::all_of(services.cbegin(), services.cend(), [sourceNow](const PlanningCenterClock::Service &service) {
            return service.end && *service.end <= sourceNow;
        }))
        return false;

    if (live.hasMore || live.data.size() > 1)
        return false;
    if (live.data.isEmpty())
        return true;
    const PlanningCenterResource &resource = live.data.front();
    if (resource.type != u"Live" || !resource.relationships || resource.relationships->isEmpty())
        return false;
    const PlanningCenterResource::Relationships &relationships = *resource.relationships;
    if (!isExplicitNull(relationships, u"next_item_time"_s))
        return false;
    if (isExplicitNull(relationships, u"current_item_time"_s))
        return true;

    // LIVE still names an item: the plan is over once that item has ended.
    const std::optional<QString> currentID = resource.relatedID(u"current_item_time"_s);
    if (!currentID)
        return false;
    const PlanningCenterResource *current = nullptr;
    for (const PlanningCenterResource &included : live.included) {
        if (included.type != u"ItemTime" || included.id != *currentID)
            continue;
        // Two included item times with the same id leave it open which one is meant, so neither is
        // used.
        if (current)
            return false;
        current = &included;
    }
    if (!current || current->relatedID(u"plan"_s) != selection.planID)
        return false;
    const std::optional<QString> planTime = current->relatedID(u"plan_time"_s);
    if (!planTime || std::none_of(services.cbegin(), services.cend(), [&planTime](const auto &service) {
            return service.id == *planTime;
        }))
        return false;
    // Only an explicit false passes: a missing or non-Boolean "exclude" gives an empty optional,
    // which differs from false.
    if (current->attributes.value(u"exclude"_s).boolean() != false)
        return false;
    const std::optional<Date> start = current->dateAttribute(u"live_start_at"_s);
    const std::optional<Date> end = current->dateAttribute(u"live_end_at"_s);
    // Both times must be readable and in order; a start of 10:00 with an end of 09:59 proves
    // nothing.
    return start && end && *start <= *end && *end <= sourceNow;
}

} // namespace veltrane
