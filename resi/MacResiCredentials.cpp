/*
 * Passes each call on to one keychain item, adding only a validity check before a save.
 */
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

QCoro::Task<std::optional<ResiStudioCredential>> MacResiCredentials::load()
{
    return m_item.load();
}

QCoro::Task<void> MacResiCredentials::save(ResiStudioCredential credential)
{
    // This is a plain function, not a coroutine, so the throw reaches the caller at the call
    // itself, before there is a task to await.
    if (!credential.isValid())
        throw ResiStudioError(ResiStudioError::response);
    return m_item.save(std::move(credential));
}

QCoro::Task<void> MacResiCredentials::remove()
{
    return m_item.remove();
}

} // namespace veltrane
