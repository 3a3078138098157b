/*
 * Signs an account in by password or API client, signs it out, and hands out its stored
 * credential, renewing an API client's token when it has expired. The credential itself stays in
 * the credential store; the account holds only the customer, the organization name and a revision
 * to publish. Work that waits remembers m_generation and gives up if it has changed, since a
 * sign-in, its cancellation or a sign-out each set a new one. State changes take a snapshot with
 * published() first and end in emitIfChanged, which signals only real differences.
 */
#include "resi/ResiStudioAccount.h"

#include "model/ClockAndBudgets.h"
#include "model/SharedTimerError.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "resi/ResiStudioEndpoint.h"
#include "resi/ResiStudioSignInMessages.h"
#include "resi/ResiStudioTransport.h"
#include "resi/ResiStudioURLTransport.h"
#include "resi/ResiStudioVenue.h"
#include "resi/records/ResiStudioError.h"
#include "resi/records/ResiStudioTextRules.h"

#include <QJsonObject>

#include <tuple>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

[[noreturn]] void fail(ResiStudioError::Case code)
{
    throw ResiStudioError(code);
}

} // namespace

ResiStudioAccount::APIToken ResiStudioAccount::APIToken::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    // A missing "expires_in" is accepted here and passed on as empty to resiTokenRenewalDate.
    return APIToken {reader.string(u"access_token"), reader.optionalNumber(u"expires_in")};
}

// Without a transport the account makes its own ResiStudioURLTransport. The clock is kept by
// reference and must outlive the account and any token request still running.
ResiStudioAccount::ResiStudioAccount(std::shared_ptr<ResiStudioCredentialStoring> secrets,
    ClockAndBudgets &clockAndBudgets, std::shared_ptr<ResiStudioTransport> transport, QObject *parent)
    : QObject(parent)
    , m_secrets(std::move(secrets))
    , m_clock(clockAndBudgets.clock)
    , m_transport(transport
              ? std::move(transport)
              : std::make_shared<ResiStudioURLTransport>(clockAndBudgets.clock, clockAndBudgets.resiStudio))
    , m_revision(QUuid::createUuid())
    , m_generation(QUuid::createUuid())
{
    // The keychain may answer a turn or more later; the windows follow the change it brings.
    restoreSavedCredential();
}

ResiStudioAccount::~ResiStudioAccount()
{
    // renew tests its token after each wait that comes before its save, so a cancelled renewal
    // stops there and stores nothing.
    m_renewal.cancel();
}

void ResiStudioAccount::emitIfChanged(const Published &before)
{
    const Published now = published();
    if (now == before)
        return;
    // A slot connected to changed() may delete the account, so the second signal needs this check.
    // The values compared and sent are local copies and stay usable.
    const QPointer<ResiStudioAccount> self(this);
    Q_EMIT changed();
    if (self && now.revision != before.revision)
        Q_EMIT revisionChanged(now.revision);
}

QCoro::Task<std::optional<ResiStudioCredential>> ResiStudioAccount::loadValid() const
{
    // A keychain failure, a missing item and an invalid credential all become nullopt, because
    // restoring and renewing treat them alike: there is nothing to work with.
    try {
        QCoro::Task<ResiStudioCredential> loading = savedValidCredential();
        co_return co_await std::move(loading);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<ResiStudioCredential> ResiStudioAccount::savedValidCredential() const
{
    // Nothing of the account is touched after the wait: it may be gone by then.
    const std::shared_ptr<ResiStudioCredentialStoring> secrets = m_secrets;
    // QCoro tasks start running when called, so the store is copied and the load begun before the
    // caller can lose the account.
    QCoro::Task<std::optional<ResiStudioCredential>> loading = secrets->load();
    std::optional<ResiStudioCredential> stored = co_await std::move(loading);
    // No credential and an unusable one give the same error, signIn; failures of the store itself
    // pass through unchanged.
    if (!stored || !stored->isValid())
        fail(ResiStudioError::signIn);
    co_return std::move(*stored);
}

QCoro::Task<void> ResiStudioAccount::restoreSavedCredential()
{
    if (m_customerID)
        co_return;
    const QPointer<ResiStudioAccount> self(this);
    // Remembered before the load, so that a sign-in or sign-out begun during it can be noticed
    // afterwards.
    const QUuid generation = m_generation;
    QCoro::Task<std::optional<ResiStudioCredential>> loading = loadValid();
    const std::optional<ResiStudioCredential> stored = co_await std::move(loading);
    if (!self)
        co_return;
    // Set whether or not a credential was found: restored() tells that the first load has ended,
    // not that someone is signed in, and is sent once.
    const bool first = !std::exchange(self->m_restored, true);
    // A sign-in, sign-out or another restore that ended meanwhile owns the state now.
    if (stored && self->m_generation == generation && !self->m_customerID) {
        const Published before = self->published();
        self->m_customerID = stored->customerID;
        self->m_organizationName = stored->organizationName;
        self->m_revision = QUuid::createUuid();
        self->emitIfChanged(before);
    }
    // The slots run by emitIfChanged may have deleted the account, hence the second test of self.
    if (first && self)
        Q_EMIT self->restored();
}

QUuid ResiStudioAccount::beginSignIn()
{
    const Published before = published();
    // The new generation makes any restore, renewal or earlier attempt still waiting give up. It
    // also serves as the attempt's id for checkAttempt and endAttempt.
    m_generation = QUuid::createUuid();
    m_signingIn = true;
    m_renewal.cancel();
    // Emptied as well as cancelled, so that validCredential does not join a renewal that can no
    // longer succeed.
    m_renewal = {};
    emitIfChanged(before);
    return m_generation;
}

// Static, because the account may be gone when a wait ends. The caller's own cancellation is
// tested first and throws Cancelled; an attempt that was replaced, or whose account is gone,
// throws ResiStudioError::canceled instead.
void ResiStudioAccount::checkAttempt(
    const QPointer<ResiStudioAccount> &self, QUuid attempt, const CancellationToken &token)
{
    if (token.isCancelled())
        throw Cancelled();
    if (!self || self->m_generation != attempt)
        fail(ResiStudioError::canceled);
}

QCoro::Task<void> ResiStudioAccount::completeSignIn(
    QPointer<ResiStudioAccount> self, ResiStudioCredential credential, QUuid attempt, CancellationToken token)
{
    // The account must exist on entry: self is used before any check, so both callers run
    // checkAttempt just before, with no wait between.
    const std::shared_ptr<ResiStudioCredentialStoring> secrets = self->m_secrets;
    QCoro::Task<void> saving = secrets->save(credential);
    // The save comes before any published change: if it throws, the account still shows its former
    // customer, and the caller's endAttempt clears m_signingIn.
    co_await std::move(saving);
    checkAttempt(self, attempt, token);
    const Published before = self->published();
    self->m_customerID = credential.customerID;
    self->m_organizationName = credential.organizationName;
    // Renewed even when the same customer signs in again, since the credential behind it is a
    // different one.
    self->m_revision = QUuid::createUuid();
    self->m_signingIn = false;
    self->emitIfChanged(before);
}

void ResiStudioAccount::endAttempt(const QPointer<ResiStudioAccount> &self, QUuid attempt)
{
    // A replaced attempt also ends here. Without the generation test it would clear m_signingIn
    // for the attempt that replaced it.
    if (!self || self->m_generation != attempt)
        return;
    const Published before = self->published();
    self->m_signingIn = false;
    self->emitIfChanged(before);
}

QCoro::Task<void> ResiStudioAccount::signIn(QString userName, QString password, CancellationToken token)
{
    const QString trimmedName = trimmedWhitespaceAndNewlines(userName);
    const qsizetype passwordBytes = utf8ByteCount(password);
    // These checks come before beginSignIn, so a refusal leaves the running attempt and the
    // published state alone. The length limit counts the name as typed, surrounding blanks
    // included, although the trimmed name is sent; the password is measured in UTF-8 bytes and
    // sent unchanged.
    if (m_signingIn || trimmedName.isEmpty() || graphemeCount(userName) > userNameLengthLimit || passwordBytes == 0
        || passwordBytes > passwordByteLimit)
        fail(ResiStudioError::rejected);

    const QUuid attempt = beginSignIn();
    const QPointer<ResiStudioAccount> self(this);
    // The local copy keeps the transport, and the service referred to below, alive through the
    // waits even if the account is deleted.
    const std::shared_ptr<ResiStudioTransport> transport = m_transport;
    try {
        const ResiStudioService &service = transport->service();
        // Built apart from the co_await: g++ 12 cannot keep an initializer list across it.
        QJsonObject body;
        body.insert(u"userName"_s, trimmedName);
        body.insert(u"password"_s, password);
        ResiStudioRequest request = resiSignInPost(service.centralHost, u"/api/v3/login?newToken=true"_s, body);
        const ResiStudioHTTPResult login = co_await transport->send(std::move(request), token);
        checkAttempt(self, attempt, token);
        if (login.status < 200 || login.status > 299)
            fail(ResiStudioError::rejected);
        const ResiStudioLoginCookies cookies = ResiStudioLoginCookies::read(login.headers, service);

        // Incomplete at first: the cookies are enough to ask for the current user, and that answer
        // supplies the customer and organization needed before the credential can be saved.
        ResiStudioCredential credential;
        credential.token = cookies.token;
        credential.refreshCookie = cookies.refreshCookie;
        const ResiStudioHTTPResult user
            = co_await fetchResiEndpoint(ResiStudioEndpoint::currentUser(), credential, transport, token);
        std::tie(credential.customerID, credential.organizationName)
            = readResiCurrentUser(user.data, unnamedOrganization.toString());
        checkAttempt(self, attempt, token);
        co_await completeSignIn(self, credential, attempt, token);
    } catch (...) {
        endAttempt(self, attempt);
        throw;
    }
}

QCoro::Task<void> ResiStudioAccount::signInWithAPIClient(QString clientID, QString secret, CancellationToken token)
{
    // The id is trimmed and lower-cased before it is checked, and is sent and stored in that form.
    // The secret is taken exactly as given.
    const QString id = trimmedWhitespaceAndNewlines(clientID).toLower();
    if (m_signingIn || !ResiStudioAPIClient::isValid(id, secret))
        fail(ResiStudioError::rejected);

    const QUuid attempt = beginSignIn();
    const QPointer<ResiStudioAccount> self(this);
    const std::shared_ptr<ResiStudioTransport> transport = m_transport;
    try {
        const ResiStudioCredential credential = co_await requestClientToken(id, secret, token);
        // The token must open the organization it names.
        const ResiStudioHTTPResult venues = co_await fetchResiEndpoint(
            ResiStudioEndpoint::venueList(credential.customerID, true), credential, transport, token);
        // The parsed venues are dropped; the call matters only for the error it throws when the
        // answer cannot be read.
        parseResiVenues(venues.data, true);
        checkAttempt(self, attempt, token);
        co_await completeSignIn(self, credential, attempt, token);
    } catch (...) {
        endAttempt(self, attempt);
        throw;
    }
}

void ResiStudioAccount::cancelSignIn()
{
    if (!m_signingIn)
        return;
    const Published before = published();
    // The request is not stopped. The running attempt fails at its next checkAttempt, and its
    // endAttempt then finds another generation and changes nothing.
    m_generation = QUuid::createUuid();
    m_signingIn = false;
    emitIfChanged(before);
}

QCoro::Task<void> ResiStudioAccount::signOut()
{
    const Published before = published();
    // Changed before the removal starts, so that a sign-in or renewal waiting meanwhile fails its
    // generation check.
    m_generation = QUuid::createUuid();
    const QUuid generation = m_generation;
    m_renewal.cancel();
    m_renewal = {};
    m_signingIn = false;
    const QPointer<ResiStudioAccount> self(this);
    const std::shared_ptr<ResiStudioCredentialStoring> secrets = m_secrets;
    try {
        QCoro::Task<void> removing = secrets->remove();
        co_await std::move(removing);
    } catch (...) {
        // The customer stays published because the credential could not be removed; what is
        // reported is the end of a sign-in that this call broke off.
        if (self)
            self->emitIfChanged(before);
        throw;
    }
    // A later sign-in or sign-out owns the state now.
    if (!self || self->m_generation != generation)
        co_return;
    // Cleared only once the stored credential is gone, so a failed removal never looks like a
    // completed sign-out.
    self->m_customerID.reset();
    self->m_organizationName.reset();
    self->m_revision = QUuid::createUuid();
    self->emitIfChanged(before);
}

QCoro::Task<ResiStudioCredential> ResiStudioAccount::requestClientToken(
    QString clientID, QString secret, CancellationToken token)
{
    // Nothing of the account is touched after the wait: the account may be gone by then.
    Clock &clock = m_clock;
    const std::shared_ptr<ResiStudioTransport> transport = m_transport;
    const ResiStudioService service = transport->service();
    QJsonObject body;
    body.insert(u"client_id"_s, clientID);
    body.insert(u"client_secret"_s, secret);
    body.insert(u"grant_type"_s, u"client_credentials"_s);
    ResiStudioRequest request = resiSignInPost(service.oauthHost, u"/v1/oauth/token"_s, body);
    const ResiStudioHTTPResult answer = co_await transport->send(std::move(request), std::move(token));
    // Kept apart from the other failures, since too many requests says nothing about whether the
    // id and secret are right.
    if (answer.status == 429)
        throw SharedTimerError(SharedTimerError::rateLimited);
    if (answer.status < 200 || answer.status > 299)
        fail(ResiStudioError::rejected);
    const APIToken apiToken = APIToken::fromJSON(json::parse(answer.data));

    ResiStudioCredential credential;
    credential.customerID = resiTokenCustomer(apiToken.accessToken, service.domain);
    credential.token = apiToken.accessToken;
    credential.organizationName = apiClientName.toString();
    // The id and secret are stored with the token because renew needs them. Their presence is also
    // how validCredential and rejectToken tell an API client from a password sign-in.
    credential.apiClient = ResiStudioAPIClient {std::move(clientID), std::move(secret)};
    credential.expiresAt = resiTokenRenewalDate(apiToken.expiresIn, clock.now());
    co_return credential;
}

QCoro::Task<ResiStudioCredential> ResiStudioAccount::validCredential()
{
    const QPointer<ResiStudioAccount> self(this);
    QCoro::Task<ResiStudioCredential> loading = savedValidCredential();
    const ResiStudioCredential credential = co_await std::move(loading);
    if (!self)
        fail(ResiStudioError::canceled);
    // A password credential is returned without an expiry check. For an API client, a missing
    // expiry or one equal to the current time counts as expired.
    if (!credential.apiClient || (credential.expiresAt && *credential.expiresAt > m_clock.now()))
        co_return credential;

    // Callers that arrive during a renewal share its result, so only one token request is made.
    // The copy keeps that task reachable when m_renewal is emptied during the wait.
    if (m_renewal.isValid()) {
        const SharedTask<ResiStudioCredential> running = m_renewal;
        co_return co_await running.value();
    }
    const QUuid generation = m_generation;
    const SharedTask<ResiStudioCredential> task = SharedTask<ResiStudioCredential>::start(
        [self = QPointer(this), credential, generation](
            CancellationToken token) { return renew(self, credential, generation, token); });
    m_renewal = task;
    try {
        ResiStudioCredential renewed = co_await task.value();
        // After a change of generation m_renewal has already been emptied and may hold a newer
        // renewal, which must not be dropped here.
        if (self && self->m_generation == generation)
            self->m_renewal = {};
        co_return renewed;
    } catch (...) {
        // A failed renewal is dropped too, so the next call starts a new request and does not get
        // the old error again.
        if (self && self->m_generation == generation)
            self->m_renewal = {};
        throw;
    }
}

// Needs a credential with an API client, which validCredential has checked before starting it.
QCoro::Task<ResiStudioCredential> ResiStudioAccount::renew(
    QPointer<ResiStudioAccount> self, ResiStudioCredential expired, QUuid generation, CancellationToken token)
{
    if (!self)
        fail(ResiStudioError::canceled);
    ResiStudioCredential renewed
        = co_await self->requestClientToken(expired.apiClient->id, expired.apiClient->secret, token);
    if (token.isCancelled())
        throw Cancelled();
    if (!self || self->m_generation != generation)
        fail(ResiStudioError::canceled);
    // A sign-in or rejectToken may have stored another credential while the token was asked for.
    QCoro::Task<std::optional<ResiStudioCredential>> loading = self->loadValid();
    const std::optional<ResiStudioCredential> stored = co_await std::move(loading);
    if (token.isCancelled())
        throw Cancelled();
    // The whole stored credential must still equal the expired one; any difference means that
    // someone else has written the item, and saving would overwrite it.
    if (!self || self->m_generation != generation || !stored || !(*stored == expired))
        fail(ResiStudioError::canceled);
    // The published customer is not updated by a renewal, so a token for another customer is
    // refused and not stored beneath the old name.
    if (renewed.customerID != expired.customerID)
        fail(ResiStudioError::account);
    const std::shared_ptr<ResiStudioCredentialStoring> secrets = self->m_secrets;
    QCoro::Task<void> saving = secrets->save(renewed);
    co_await std::move(saving);
    co_return renewed;
}

// The refused token is compared with the stored one, so a late refusal of a token that has since
// been replaced changes nothing.
QCoro::Task<void> ResiStudioAccount::rejectToken(QString token)
{
    const QPointer<ResiStudioAccount> self(this);
    const QUuid generation = m_generation;
    const std::shared_ptr<ResiStudioCredentialStoring> secrets = m_secrets;
    QCoro::Task<std::optional<ResiStudioCredential>> loading = secrets->load();
    std::optional<ResiStudioCredential> stored = co_await std::move(loading);
    // A sign-out or sign-in that began during the load owns the item: what was read may already
    // be removed or replaced, and saving it would bring it back.
    if (!self || self->m_generation != generation || !stored || stored->token != token)
        co_return;
    if (stored->apiClient) {
        // A date in the distant past makes the next validCredential renew the token with the
        // stored id and secret, and the account stays signed in.
        stored->expiresAt = Date::distantPast();
        QCoro::Task<void> saving = secrets->save(*stored);
        co_await std::move(saving);
        co_return;
    }
    // Without an API client there is nothing to renew the token with, so the account is signed
    // out.
    QCoro::Task<void> signingOut = self->signOut();
    co_await std::move(signingOut);
}

} // namespace veltrane
