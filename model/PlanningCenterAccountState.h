#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

// What the store reads of the Planning Center account: whether it is signed in, which
// organization its credential names, and a revision that changes with every change of its
// sign-in or credential (so a fetch that began under another account can be dropped).
// Main thread only.
class PlanningCenterAccountState {
public:
    virtual ~PlanningCenterAccountState() = default;

    virtual bool signedIn() const = 0;
    virtual QUuid revision() const = 0;
    // None when there is no credential or the credential names no organization yet.
    virtual std::optional<QString> credentialOrganizationID() const = 0;
};

} // namespace veltrane
