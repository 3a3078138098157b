#pragma once

#include "model/PlanningCenterAccountState.h"
#include "planningcenter/PlanningCenterCredential.h"
#include "planningcenter/PlanningCenterCredentialStoring.h"
#include "planningcenter/PlanningCenterOAuthConfiguration.h"
#include "planningcenter/PlanningCenterTokenRequest.h"
#include "platform/Cancellation.h"
#include "platform/SharedTask.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltrane {

class Clock;
class PlanningCenterTransport;
struct PlanningCenterAuthorization;

// The application's one Planning Center identity: holds the OAuth credential and keeps it in the
// credential store, turns a sign-in callback into a credential, hands out bearer tokens and
// refreshes them shortly before they expire (one refresh at a time for every caller), binds the
// credential to the first organization the client reads, and signs out.
//
// A late result is dropped by `generation`: sign-out, forced sign-out and a completed sign-in
// replace it, and a code exchange or refresh stores nothing unless it is still the one it began
// with. A sign-out is final: the store runs its calls in the order they were made, so a save
// already running when it begins is removed after it, and no refresh or binding starts a save
// while it runs. Main thread only; the account may be deleted while its tasks are pending.
class PlanningCenterAccount final : public QObject, public PlanningCenterAccountState {
    Q_OBJECT

public:
    // A token with this much time left or less is refreshed before use.
    static constexpr Duration refreshMargin {90};
    // The longest token answer read.
    static constexpr qsizetype tokenAnswerByteLimit = 1'000'000;
    // The longest organization name kept, in characters.
    static constexpr qsizetype organizationNameLengthLimit = 256;

    // Reads the store as restoreSavedCredential does: signed in once it answers with a credential
    // of this client identifier (a load failure counts as nothing stored; a credential of another
    // client is left in the store).
    PlanningCenterAccount(PlanningCenterOAuthConfiguration configuration,
        std::shared_ptr<PlanningCenterCredentialStoring> storage, std::shared_ptr<PlanningCenterTransport> transport,
        Clock &clock, QObject *parent = nullptr);
    ~PlanningCenterAccount() override;

    bool signedIn() const override { return m_signedIn; }
    // The bound organization's name, for display; a forced sign-out leaves it as it was.
    std::optional<QString> organizationName() const { return m_organizationName; }
    // Replaced on sign-in, restore, sign-out and forced sign-out; never by a refresh or a binding.
    QUuid revision() const override { return m_revision; }
    std::optional<QString> credentialOrganizationID() const override;
    const PlanningCenterOAuthConfiguration &configuration() const { return m_configuration; }
    const std::optional<PlanningCenterCredential> &credential() const { return m_credential; }
    // The refresh in flight, if any.
    SharedTask<PlanningCenterCredential> refresh() const { return m_refresh; }
    QUuid generation() const { return m_generation; }

    // Starts loading the stored credential when the account holds none (the application calls it
    // on start, activation, wake and session resume); `changed` tells when it arrives. Load
    // failures are ignored; a sign-in or sign-out before the store answers wins.
    void restoreSavedCredential();
    // The store has answered a restore (with a credential, with nothing or with a failure): until
    // then, signed out only means not known yet.
    bool hasRestored() const { return m_restored; }

    // The bearer token to send. Refreshes first when 90 s or less remain, or when forced (after
    // a 401); a forced refresh whose rejected token was already replaced returns the current one.
    // Throws PlanningCenterError::signedOut (also while a sign-out runs), or what the refresh
    // failed with (a 400 from the token endpoint signs out by force and gives ::signedOut).
    QCoro::Task<QString> accessToken(bool forceRefresh = false, std::optional<QString> rejectedToken = std::nullopt);

    // Binds the credential to the organization the client read (saved on every call). Throws
    // PlanningCenterError::signedOut without a credential, while a sign-out runs or for an
    // invalid id,
    // ::accountChanged for another organization than the bound one, and store failures; on a
    // failure nothing changes. Throws ::canceled, changing nothing, when the credential was
    // replaced or dropped while the store saved.
    QCoro::Task<void> bindOrganization(QString organizationID, QString organizationName);

    // Exchanges the callback's code for a credential, saves it and signs in with it. Throws what
    // the callback check throws (PlanningCenterError::state, ::canceled), token request and answer
    // failures, store failures, and ::canceled when a sign-out or `token` overtook it.
    QCoro::Task<void> completeSignIn(
        PlanningCenterAuthorization authorization, QString callbackURL, CancellationToken token = {});

    // Cancels a running refresh, exchange or restore, deletes the stored credential (a failure is
    // thrown and the account stays signed in) and signs out.
    QCoro::Task<void> signOut();

Q_SIGNALS:
    // After signedIn, organizationName or revision changed; once per operation, at its end.
    void changed();
    // Once, when hasRestored() becomes true (after that restore's `changed`).
    void restored();

private:
    struct Published {
        bool signedIn;
        std::optional<QString> organizationName;
        QUuid revision;
        bool operator==(const Published &) const = default;
    };
    Published published() const { return {m_signedIn, m_organizationName, m_revision}; }
    void emitIfChanged(const Published &before);

    static QCoro::Task<void> restore(QPointer<PlanningCenterAccount> self, QUuid generation);
    // Drops the refresh in flight and makes every running exchange or refresh stale.
    void replaceGeneration();
    // A sign-out began and has not ended, and no sign-in completed since.
    bool signingOut() const { return !m_signOutGeneration.isNull() && m_signOutGeneration == m_generation; }

    static QCoro::Task<PlanningCenterCredential> refreshCredential(QPointer<PlanningCenterAccount> self,
        PlanningCenterCredential credential, QUuid generation, CancellationToken token);
    static QCoro::Task<QJsonObject> postTokenRequest(
        std::shared_ptr<PlanningCenterTransport> transport, FormPairs pairs);

    PlanningCenterOAuthConfiguration m_configuration;
    std::shared_ptr<PlanningCenterCredentialStoring> m_storage;
    std::shared_ptr<PlanningCenterTransport> m_transport;
    Clock &m_clock;

    bool m_signedIn = false;
    bool m_restored = false;
    std::optional<QString> m_organizationName;
    QUuid m_revision;
    std::optional<PlanningCenterCredential> m_credential;
    SharedTask<PlanningCenterCredential> m_refresh;
    QUuid m_generation;
    // The generation the running sign-out made; null when none runs.
    QUuid m_signOutGeneration;
};

} // namespace veltrane
