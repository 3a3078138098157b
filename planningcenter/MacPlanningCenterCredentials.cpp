/*
 * Keeps the credential in one keychain item, whose service name is the given base plus a fixed
 * suffix; loading, saving and removing all go through that item.
 */
#include "planningcenter/MacPlanningCenterCredentials.h"

#include "platform/Keychain.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

MacPlanningCenterCredentials::MacPlanningCenterCredentials(
    std::shared_ptr<Keychain> keychain, const QString &serviceBase)
    : m_item(serviceBase + u".mac.planningcenter"_s, u"current"_s, std::move(keychain))
{
}

QCoro::Task<std::optional<PlanningCenterCredential>> MacPlanningCenterCredentials::load()
{
    return m_item.load();
}

QCoro::Task<void> MacPlanningCenterCredentials::save(PlanningCenterCredential credential)
{
    // No coroutine here: the by-value credential is moved on, and the caller awaits the item's own
    // task.
    return m_item.save(std::move(credential));
}

QCoro::Task<void> MacPlanningCenterCredentials::remove()
{
    return m_item.remove();
}

} // namespace veltrane
