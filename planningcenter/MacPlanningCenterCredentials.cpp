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

std::optional<PlanningCenterCredential> MacPlanningCenterCredentials::load()
{
    return m_item.loadBlocking();
}

void MacPlanningCenterCredentials::save(const PlanningCenterCredential &credential)
{
    m_item.saveBlocking(credential);
}

void MacPlanningCenterCredentials::remove()
{
    m_item.removeBlocking();
}

} // namespace veltrane
