#pragma once

#include "platform/Cancellation.h"
#include "platform/Date.h"
#include "platform/SharedTask.h"
#include "resi/records/ResiStudioCredential.h"
#include "resi/records/ResiStudioCredentialStoring.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltrane {

class Clock;
class ResiStudioTransport;
struct ClockAndBudgets;

// The application's one Resi Studio sign-in: with a user name and password (the login cookie is
// the credential) or with an API client (an OAuth client-credentials token whose customer claim
// names the organization). Keeps the credential in its store, publishes who is signed in, hands
// out a valid credential before each request and renews an expired API-client token with one
// renewal that every caller awaits, restores the stored sign-in and signs out.
//
// `generation` separates overlapping work: every sign-in, a cancel while signing in and a
// sign-out replace it, and an attempt or renewal that finds it replaced after a wait fails with
// ResiStudioError::canceled without storing or publishing. A sign-out is final: the store runs
// its calls in the order they were made, so a save already running when it begins (a renewal's,
// a sign-in's) is removed after it, and work that began before it stores nothing once it ends
// its wait. Main thread only; the account may be deleted while its tasks are pending.
class ResiStudioAccount final : public QObject {
    Q_OBJECT

public:
    // The most user-perceived characters of a user name, counted before trimming.
    static constexpr qsizetype userNameLengthLimit = 320;
    static constexpr qsizetype passwordByteLimit = 4096;
    // The name of an API-client sign-in, and of a user whose organization Resi did not name.
    static constexpr QStringView apiClientName = u"Resi API client";
    static constexpr QStringView unnamedOrganization = u"Resi Studio";

    // The token answer of Resi's OAuth host; other members are ignored.
    struct APIToken {
        QString accessToken; // "access_token"
        std::optional<double> expiresIn; // "expires_in", seconds; absent or null is none

        // Throws json::DecodingError for a missing "access_token" or a member of the wrong type.
        static APIToken fromJSON(const QJsonValue &value);
    };

    // Restores as restoreSavedCredential does, so it is signed in once the store answers with a
    // valid credential (a load failure counts as nothing stored); makes no request. Without a transport the account
    // makes its own ResiStudioURLTransport on the clock and the Resi budget of `clockAndBudgets`, which must outlive
    // the account.
    ResiStudioAccount(std::shared_ptr<ResiStudioCredentialStoring> secrets, ClockAndBudgets &clockAndBudgets,
        std::shared_ptr<ResiStudioTransport> transport = {}, QObject *parent = nullptr);
    ~ResiStudioAccount() override;

    std::optional<QString> organizationName() const { return m_organizationName; }
    // Present exactly while signed in.
    std::optional<QString> customerID() const { return m_customerID; }
    bool signingIn() const { return m_signingIn; }
    // Replaced whenever the signed-in organization is set or cleared: sign-in, restore, sign-out.
    QUuid revision() const { return m_revision; }
    QUuid generation() const { return m_generation; }
    // The token renewal in flight, if any.
    SharedTask<ResiStudioCredential> renewal() const { return m_renewal; }
    const std::shared_ptr<ResiStudioTransport> &transport() const { return m_transport; }

    // While signed out, publishes a valid stored credential's organization once the store answers
    // (a load failure or an invalid credential changes nothing; neither is deleted; a sign-in or
    // sign-out begun meanwhile wins). Never throws; callers need not await it.
    QCoro::Task<void> restoreSavedCredential();
    // The store has answered a restore (with a credential, with nothing or with a failure): until
    // then, signed out only means not known yet.
    bool hasRestored() const { return m_restored; }

    // Signs in with a user name and password. Throws ResiStudioError::rejected, changing nothing,
    // while another sign-in runs or for unusable input, and ::rejected for a refused login; then
    // ::response, the authorized-request errors, store failures, ::canceled when overtaken by a
    // newer sign-in, a cancel or a sign-out, and Cancelled once `token` is cancelled.
    QCoro::Task<void> signIn(QString userName, QString password, CancellationToken token = {});
    // Signs in with an API client; throws as signIn does, and the token request's errors.
    QCoro::Task<void> signInWithAPIClient(QString clientID, QString secret, CancellationToken token = {});
    // Makes the running sign-in fail with ::canceled once its current request is done.
    void cancelSignIn();
    // Cancels a running sign-in and renewal and deletes the stored credential. A failed deletion
    // is thrown and leaves the organization published.
    QCoro::Task<void> signOut();

    // The stored credential when it is valid; ResiStudioError::signIn otherwise. Store failures
    // pass.
    QCoro::Task<ResiStudioCredential> savedValidCredential() const;
    // The credential for the next request: the stored one, or for an expired API-client token the
    // result of the one shared renewal (started apart from the caller, so the caller's
    // cancellation does not stop it). Throws what savedValidCredential and the renewal throw:
    // ::canceled when the stored credential changed meanwhile, ::account when the new token names
    // another customer.
    QCoro::Task<ResiStudioCredential> validCredential();
    // After an authorized request carrying `token` came back ::signIn: when it is still the
    // stored token, an API-client credential is stored as expired (the next request renews it)
    // and a password sign-in is signed out. Otherwise, and when a sign-in, cancel or sign-out
    // began while the store was read, nothing happens. Store failures pass.
    QCoro::Task<void> rejectToken(QString token);
    // The token request of the API-client sign-in and renewal: a credential for the client,
    // neither stored nor published. Throws SharedTimerError::rateLimited for 429, ::rejected for
    // any other status but 2xx, json::DecodingError for an answer that does not decode, ::response
    // for a token without the customer claim, and the transport's errors.
    QCoro::Task<ResiStudioCredential> requestClientToken(
        QString clientID, QString secret, CancellationToken token = {});

Q_SIGNALS:
    // After organizationName, customerID, signingIn or revision changed.
    void changed();
    // After `changed`, when the signed-in organization was set or cleared: what observers of the
    // sign-in react to.
    void revisionChanged(const QUuid &revision);
    // Once, when hasRestored() becomes true (after that restore's `changed`).
    void restored();

private:
    struct Published {
        std::optional<QString> organizationName;
        std::optional<QString> customerID;
        bool signingIn;
        QUuid revision;
        bool operator==(const Published &) const = default;
    };
    Published published() const { return {m_organizationName, m_customerID, m_signingIn, m_revision}; }
    void emitIfChanged(const Published &before);

    QCoro::Task<std::optional<ResiStudioCredential>> loadValid() const;
    // Replaces the generation and starts an attempt; returns the attempt's generation.
    QUuid beginSignIn();
    // Throws Cancelled or ::canceled when the attempt was overtaken.
    static void checkAttempt(const QPointer<ResiStudioAccount> &self, QUuid attempt, const CancellationToken &token);
    // Stores and publishes what a sign-in attempt produced, unless the attempt was overtaken
    // while the store saved.
    static QCoro::Task<void> completeSignIn(
        QPointer<ResiStudioAccount> self, ResiStudioCredential credential, QUuid attempt, CancellationToken token);
    static void endAttempt(const QPointer<ResiStudioAccount> &self, QUuid attempt);

    static QCoro::Task<ResiStudioCredential> renew(
        QPointer<ResiStudioAccount> self, ResiStudioCredential expired, QUuid generation, CancellationToken token);

    std::shared_ptr<ResiStudioCredentialStoring> m_secrets;
    Clock &m_clock;
    std::shared_ptr<ResiStudioTransport> m_transport;

    std::optional<QString> m_organizationName;
    std::optional<QString> m_customerID;
    bool m_signingIn = false;
    bool m_restored = false;
    QUuid m_revision;
    QUuid m_generation;
    SharedTask<ResiStudioCredential> m_renewal;
};

} // namespace veltrane
