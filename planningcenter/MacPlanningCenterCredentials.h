#pragma once

#include "model/CredentialServiceBase.h"
#include "model/MacCredentialItem.h"
#include "planningcenter/PlanningCenterCredential.h"
#include "planningcenter/PlanningCenterCredentialStoring.h"

#include <QString>

#include <memory>
#include <optional>

namespace veltrane {

class Keychain;

// The Planning Center credential in the keychain: one item, service
// "<credential service base>.mac.planningcenter", account "current". Failures are
// SharedTimerError::storage and leave the keychain as it was; an item that does not decode
// throws json::DecodingError. Main thread only.
class MacPlanningCenterCredentials final : public PlanningCenterCredentialStoring {
public:
    // `serviceBase` is the process's own outside tests.
    explicit MacPlanningCenterCredentials(
        std::shared_ptr<Keychain> keychain, const QString &serviceBase = credentialServiceBase());

    QCoro::Task<std::optional<PlanningCenterCredential>> load() override;
    QCoro::Task<void> save(PlanningCenterCredential credential) override;
    QCoro::Task<void> remove() override;

    const MacCredentialItem<PlanningCenterCredential> &item() const { return m_item; }

private:
    MacCredentialItem<PlanningCenterCredential> m_item;
};

} // namespace veltrane
