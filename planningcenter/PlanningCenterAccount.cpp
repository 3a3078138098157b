#include "planningcenter/PlanningCenterAccount.h"

#include "BuildSettings.h"
#include "model/SharedTimerError.h"
#include "planningcenter/PlanningCenterAuthorization.h"
#include "planningcenter/PlanningCenterTransport.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <QUrl>

#include <exception>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Token requests carry no bearer token; the transport session's limits still bound them.
constexpr Duration tokenRequestTimeout {60};

[[noreturn]] void fail(PlanningCenterError::Case code)
{
    throw PlanningCenterError(code);
}

// The token request cannot be called back once sent, so a request whose task was cancelled (or
// whose account is gone) ends as if it had been cut off, whatever it answered.
void failIfCancelled(const QPointer<PlanningCenterAccount> &self, const CancellationToken &token)
{
    if (!self || token.isCancelled())
        fail(PlanningCenterError::canceled);
}

} // namespace

PlanningCenterAccount::PlanningCenterAccount(PlanningCenterOAuthConfiguration configuration,
    std::shared_ptr<PlanningCenterCredentialStoring> storage, std::shared_ptr<PlanningCenterTransport> transport,
    Clock &clock, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_storage(std::move(storage))
    , m_transport(std::move(transport))
    , m_clock(clock)
    , m_revision(QUuid::createUuid())
    , m_generation(QUuid::createUuid())
{
    // The keychain may answer a turn or more later; the windows follow the change it brings.
    restoreSavedCredential();
}

PlanningCenterAccount::~PlanningCenterAccount()
{
    m_refresh.cancel();
}

std::optional<QString> PlanningCenterAccount::credentialOrganizationID() const
{
    return m_credential ? m_credential->organizationID : std::nullopt;
}

void PlanningCenterAccount::emitIfChanged(const Published &before)
{
    if (published() != before)
        Q_EMIT changed();
}

QCoro::Task<void> PlanningCenterAccount::restore(QPointer<PlanningCenterAccount> self, QUuid generation)
{
    const std::shared_ptr<PlanningCenterCredentialStoring> storage = self->m_storage;
    std::optional<PlanningCenterCredential> stored;
    try {
        QCoro::Task<std::optional<PlanningCenterCredential>> loading = storage->load();
        stored = co_await std::move(loading);
    } catch (const std::exception &) {
        // Counts as nothing stored.
    }
    if (!self)
        co_return;
    const bool first = !std::exchange(self->m_restored, true);
    // A sign-in, sign-out or another restore that ended meanwhile owns the state now.
    if (self->m_generation == generation && !self->m_credential && !self->m_signedIn && stored
        && stored->clientID == self->m_configuration.clientID) {
        const Published before = self->published();
        self->m_organizationName = stored->organizationName;
        self->m_credential = std::move(stored);
        self->m_signedIn = true;
        self->m_revision = QUuid::createUuid();
        self->emitIfChanged(before);
    }
    if (first && self)
        Q_EMIT self->restored();
}

void PlanningCenterAccount::replaceGeneration()
{
    m_generation = QUuid::createUuid();
    m_refresh.cancel();
    m_refresh = {};
}

void PlanningCenterAccount::restoreSavedCredential()
{
    if (m_credential || m_signedIn)
        return;
    // Runs on by itself: it catches every failure and re-checks the account after the wait.
    restore(QPointer(this), m_generation);
}

QCoro::Task<QString> PlanningCenterAccount::accessToken(bool forceRefresh, std::optional<QString> rejectedToken)
{
    // While a sign-out runs, a refresh would save the credential back after the removal.
    if (!m_credential || signingOut() || !m_configuration.isUsable()
        || m_credential->clientID != m_configuration.clientID)
        fail(PlanningCenterError::signedOut);
    // The returns copy the token: QCoro's co_return of a member would move it out of the credential.
    if (forceRefresh) {
        // Another caller's refresh already replaced the refused token.
        if (rejectedToken && *rejectedToken != m_credential->accessToken)
            co_return QString(m_credential->accessToken);
    } else if (m_credential->expiresAt - m_clock.now() > refreshMargin) {
        co_return QString(m_credential->accessToken);
    }

    if (m_refresh.isValid()) {
        const SharedTask<PlanningCenterCredential> running = m_refresh;
        co_return (co_await running.value()).accessToken;
    }

    const QUuid generation = m_generation;
    const SharedTask<PlanningCenterCredential> task = SharedTask<PlanningCenterCredential>::start(
        [self = QPointer(this), credential = *m_credential, generation](
            CancellationToken token) { return refreshCredential(self, credential, generation, token); });
    m_refresh = task;
    const QPointer<PlanningCenterAccount> self(this);
    std::exception_ptr failure;
    try {
        const PlanningCenterCredential refreshed = co_await task.value();
        if (self && self->m_generation == generation)
            self->m_refresh = {};
        co_return refreshed.accessToken;
    } catch (const PlanningCenterError &error) {
        if (!self || self->m_generation != generation)
            throw;
        if (error.code() != PlanningCenterError::signedOut) {
            self->m_refresh = {};
            throw;
        }
        failure = std::current_exception();
    } catch (...) {
        if (self && self->m_generation == generation)
            self->m_refresh = {};
        throw;
    }

    // The token endpoint refused the refresh token: sign out by force. The name stays on show.
    // As in signOut, nothing may begin a save while the removal runs.
    self->m_signOutGeneration = generation;
    try {
        const std::shared_ptr<PlanningCenterCredentialStoring> storage = self->m_storage;
        QCoro::Task<void> removing = storage->remove();
        co_await std::move(removing);
    } catch (const std::exception &) {
        // The credential is dropped all the same; a restore would find it refused again.
    }
    // A sign-in or sign-out during the removal owns the state now.
    if (!self || self->m_generation != generation)
        std::rethrow_exception(failure);
    const Published before = self->published();
    self->m_credential.reset();
    self->m_signedIn = false;
    self->replaceGeneration();
    self->m_revision = QUuid::createUuid();
    self->emitIfChanged(before);
    std::rethrow_exception(failure);
}

QCoro::Task<PlanningCenterCredential> PlanningCenterAccount::refreshCredential(QPointer<PlanningCenterAccount> self,
    PlanningCenterCredential credential, QUuid generation, CancellationToken token)
{
    if (!self)
        fail(PlanningCenterError::canceled);
    const QString clientID = self->m_configuration.clientID;
    // Built apart from the co_await: g++ 12 cannot keep an initializer list across it.
    FormPairs pairs;
    pairs.append({u"grant_type"_s, u"refresh_token"_s});
    pairs.append({u"client_id"_s, clientID});
    pairs.append({u"refresh_token"_s, credential.refreshToken});
    QJsonObject answer;
    try {
        answer = co_await postTokenRequest(self->m_transport, std::move(pairs));
    } catch (...) {
        failIfCancelled(self, token);
        throw;
    }
    failIfCancelled(self, token);
    PlanningCenterCredential refreshed
        = parsePlanningCenterTokenResponse(answer, clientID, credential, self->m_clock.now());
    if (self->m_generation != generation || token.isCancelled())
        fail(PlanningCenterError::canceled);

    const std::shared_ptr<PlanningCenterCredentialStoring> storage = self->m_storage;
    QCoro::Task<void> saving = storage->save(refreshed);
    co_await std::move(saving);
    if (!self || self->m_generation != generation || token.isCancelled())
        fail(PlanningCenterError::canceled);
    const Published before = self->published();
    self->m_credential = refreshed;
    self->m_signedIn = true;
    self->emitIfChanged(before);
    co_return refreshed;
}

QCoro::Task<QJsonObject> PlanningCenterAccount::postTokenRequest(
    std::shared_ptr<PlanningCenterTransport> transport, FormPairs pairs)
{
    HTTPRequest request;
    request.url = QUrl(u"https://"_s + QString::fromUtf8(build::planningCenterHost) + u"/oauth/token"_s);
    request.method = QByteArrayLiteral("POST");
    request.headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")},
        {QByteArrayLiteral("User-Agent"), planningCenterUserAgent()},
    };
    request.body = formURLEncodedBody(pairs);
    request.timeout = tokenRequestTimeout;
    const PlanningCenterHTTPResult result = co_await transport->send(std::move(request));
    if (result.status == 400)
        fail(PlanningCenterError::signedOut);
    if (result.status < 200 || result.status > 299)
        fail(PlanningCenterError::network);
    if (result.data.size() > tokenAnswerByteLimit)
        throw SharedTimerError(SharedTimerError::response);
    const QJsonValue value = json::parse(result.data);
    if (!value.isObject())
        throw SharedTimerError(SharedTimerError::response);
    co_return value.toObject();
}

QCoro::Task<void> PlanningCenterAccount::bindOrganization(QString organizationID, QString organizationName)
{
    if (!m_credential || signingOut() || !isValidPlanningCenterID(organizationID))
        fail(PlanningCenterError::signedOut);
    if (m_credential->organizationID && *m_credential->organizationID != organizationID)
        fail(PlanningCenterError::accountChanged);
    PlanningCenterCredential bound = *m_credential;
    bound.organizationID = organizationID;
    bound.organizationName = graphemePrefix(organizationName, organizationNameLengthLimit);
    const QPointer<PlanningCenterAccount> self(this);
    const QUuid generation = m_generation;
    const PlanningCenterCredential was = *m_credential;
    const std::shared_ptr<PlanningCenterCredentialStoring> storage = m_storage;
    QCoro::Task<void> saving = storage->save(bound);
    co_await std::move(saving);
    // Signed out, signed in anew or refreshed meanwhile: the binding is of a credential that is
    // gone. (A sign-out's removal, made after this save, runs after it in the store.)
    if (!self || self->m_generation != generation || !self->m_credential || !(*self->m_credential == was))
        fail(PlanningCenterError::canceled);
    const Published before = self->published();
    self->m_organizationName = bound.organizationName;
    self->m_credential = std::move(bound);
    self->emitIfChanged(before);
}

QCoro::Task<void> PlanningCenterAccount::completeSignIn(
    PlanningCenterAuthorization authorization, QString callbackURL, CancellationToken token)
{
    const QString code = authorization.authorizationCode(callbackURL);
    const QUuid generation = m_generation;
    const QString clientID = m_configuration.clientID;
    const QPointer<PlanningCenterAccount> self(this);
    FormPairs pairs;
    pairs.append({u"grant_type"_s, u"authorization_code"_s});
    pairs.append({u"client_id"_s, clientID});
    pairs.append({u"code"_s, code});
    pairs.append({u"code_verifier"_s, authorization.verifier});
    pairs.append({u"redirect_uri"_s, planningCenterRedirectURI().absoluteString()});
    QJsonObject answer;
    try {
        answer = co_await postTokenRequest(m_transport, std::move(pairs));
    } catch (...) {
        failIfCancelled(self, token);
        throw;
    }
    failIfCancelled(self, token);
    PlanningCenterCredential credential
        = parsePlanningCenterTokenResponse(answer, clientID, std::nullopt, m_clock.now());
    if (m_generation != generation || token.isCancelled())
        fail(PlanningCenterError::canceled);

    const std::shared_ptr<PlanningCenterCredentialStoring> storage = m_storage;
    QCoro::Task<void> saving = storage->save(credential);
    co_await std::move(saving);
    failIfCancelled(self, token);
    if (self->m_generation != generation)
        fail(PlanningCenterError::canceled);
    const Published before = self->published();
    self->m_credential = std::move(credential);
    self->m_signedIn = true;
    self->m_organizationName.reset();
    self->m_revision = QUuid::createUuid();
    // A refresh of the credential this one replaces must not store it back over the new one, nor
    // sign the new one out on a 400.
    self->replaceGeneration();
    self->emitIfChanged(before);
}

QCoro::Task<void> PlanningCenterAccount::signOut()
{
    // Every exchange, refresh and restore still running is stale from here: none may store or
    // publish a credential over the sign-out.
    replaceGeneration();
    const QUuid generation = m_generation;
    // A save that began before this runs before the removal in the store; one begun from here
    // on would run after it, so none may begin until the removal ends.
    m_signOutGeneration = generation;
    const QPointer<PlanningCenterAccount> self(this);
    const std::shared_ptr<PlanningCenterCredentialStoring> storage = m_storage;
    try {
        QCoro::Task<void> removing = storage->remove();
        co_await std::move(removing);
    } catch (...) {
        // Still signed in: the credential may be used again.
        if (self && self->m_signOutGeneration == generation)
            self->m_signOutGeneration = QUuid();
        throw;
    }
    // A later sign-in or sign-out owns the state now.
    if (!self || self->m_generation != generation)
        co_return;
    self->m_signOutGeneration = QUuid();
    const Published before = self->published();
    self->m_credential.reset();
    self->m_signedIn = false;
    self->m_organizationName.reset();
    self->m_revision = QUuid::createUuid();
    self->emitIfChanged(before);
}

} // namespace veltrane
