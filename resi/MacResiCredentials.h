#pragma once

#include "model/CredentialServiceBase.h"
#include "model/MacCredentialItem.h"
#include "resi/records/ResiStudioCredential.h"
#include "resi/records/ResiStudioCredentialStoring.h"

#include <QString>

#include <memory>
#include <optional>

namespace veltrane {

class Keychain;

// The Resi credential in the keychain: one item, service "<credential service base>.mac.resi",
// account "current". Keychain failures are SharedTimerError::storage and leave the keychain as it
// was; an item that does not decode throws json::DecodingError. Main thread only.
class MacResiCredentials final : public ResiStudioCredentialStoring {
public:
    // `serviceBase` is the process's own outside tests.
    explicit MacResiCredentials(
        std::shared_ptr<Keychain> keychain, const QString &serviceBase = credentialServiceBase());

    // As stored, without validation.
    QCoro::Task<std::optional<ResiStudioCredential>> load() override;
    // Throws ResiStudioError::response for a credential that fails isValid(), before the
    // keychain is touched.
    QCoro::Task<void> save(ResiStudioCredential credential) override;
    QCoro::Task<void> remove() override;

    const MacCredentialItem<ResiStudioCredential> &item() const { return m_item; }

private:
    MacCredentialItem<ResiStudioCredential> m_item;
};

} // namespace veltrane
