// Keeping the Planning Center service type names of the saved sources current.

#include "model/TimerStore.h"

#include "platform/Text.h"

#include <QMap>
#include <QPointer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

// Asks the account's organization for its service types and hands them to applyServiceTypeNames.
// The work stops quietly on a missing sign-in, client or organization, and on a failed fetch,
// leaving the saved names as they are.
QCoro::Task<void> TimerStore::refreshServiceTypeNames(bool onlyMissing, CancellationToken token)
{
    // The store may be destroyed while a fetch is suspended, so this is tested after an await
    // before any member is read again.
    const QPointer<TimerStore> store(this);
    if (!m_planningCenterAccount.signedIn())
        co_return;

    const std::optional<QString> knownOrganization = m_planningCenterAccount.credentialOrganizationID();
    // Only the first matching source decides whether to fetch; the names then go to every source
    // of the organization.
    const bool wanted = std::any_of(m_saved.sources.cbegin(), m_saved.sources.cend(), [&](const SharedTimerSource &s) {
        // While the organization is unknown, any source with a Planning Center selection counts;
        // with onlyMissing, only one that has no name yet.
        return s.provider == SharedTimerProvider::planningCenter && s.planningCenter
            && (!knownOrganization || s.planningCenter->organizationID == *knownOrganization)
            && (!onlyMissing || !s.planningCenter->serviceTypeName);
    });
    if (!wanted)
        co_return;

    // Taken before the first await, so that a change of account during either fetch shows as a
    // different revision.
    const QUuid revision = m_planningCenterAccount.revision();
    const std::shared_ptr<PlanningCenterServiceTypeSource> client
        = m_makePlanningCenterClient ? m_makePlanningCenterClient() : nullptr;
    if (!client)
        co_return;
    if (!knownOrganization) {
        try {
            co_await client->fetchOrganization(token);
        } catch (...) {
            // The credential may have learnt its organization meanwhile; checked below.
        }
        if (!store)
            co_return;
    }
    const std::optional<QString> organization = m_planningCenterAccount.credentialOrganizationID();
    // The catch above swallows a cancellation too, so the token has to be asked here.
    if (!organization || m_planningCenterAccount.revision() != revision || token.isCancelled())
        co_return;

    QList<PlanningCenterChoice> choices;
    try {
        choices = co_await client->fetchServiceTypes(token);
    } catch (...) {
        co_return;
    }
    // Another account, organization or a newer refresh owns the names now.
    if (!store || token.isCancelled() || m_planningCenterAccount.revision() != revision
        || m_planningCenterAccount.credentialOrganizationID() != organization)
        co_return;
    applyServiceTypeNames(choices, *organization);
}

void TimerStore::applyServiceTypeNames(const QList<PlanningCenterChoice> &choices, const QString &organizationID)
{
    // For a repeated id the last entry decides: "Sunday" followed by a blank name leaves no entry
    // for that id.
    QMap<QString, QString> names;
    for (const PlanningCenterChoice &choice : choices) {
        const QString name = trimmedWhitespaceAndNewlines(choice.name);
        if (name.isEmpty())
            names.remove(choice.id);
        else
            names.insert(choice.id, graphemePrefix(name, serviceTypeNameLengthLimit));
    }

    // Edited as a copy, so that the comparison below still has the old list and replaceSources
    // runs only when a name really changed.
    QList<SharedTimerSource> sources = m_saved.sources;
    for (SharedTimerSource &source : sources) {
        if (source.provider != SharedTimerProvider::planningCenter || !source.planningCenter
            || source.planningCenter->organizationID != organizationID)
            continue;
        const auto name = names.constFind(source.planningCenter->serviceTypeID);
        // A service type absent from the answer keeps its stored name.
        if (name != names.cend())
            source.planningCenter->serviceTypeName = *name;
    }
    if (sources != m_saved.sources)
        replaceSources(std::move(sources));
}

} // namespace veltrane
