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
    return m_item.load();
}

void MacPlanningCenterCredentials::save(const PlanningCenterCredential &credential)
{
    m_item.save(credential);
}

void MacPlanningCenterCredentials::remove()
{
    m_item.remove();
}

} // namespace veltrane
