#include "resi/MacResiCredentials.h"

#include "platform/Keychain.h"
#include "resi/records/ResiStudioError.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

MacResiCredentials::MacResiCredentials(std::shared_ptr<Keychain> keychain, const QString &serviceBase)
    : m_item(serviceBase + u".mac.resi"_s, u"current"_s, std::move(keychain))
{
}

std::optional<ResiStudioCredential> MacResiCredentials::load()
{
    return m_item.loadBlocking();
}

void MacResiCredentials::save(const ResiStudioCredential &credential)
{
    if (!credential.isValid())
        throw ResiStudioError(ResiStudioError::response);
    m_item.saveBlocking(credential);
}

void MacResiCredentials::remove()
{
    m_item.removeBlocking();
}

} // namespace veltrane
