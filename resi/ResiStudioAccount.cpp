#include "resi/ResiStudioAccount.h"

#include "model/ClockAndBudgets.h"
#include "model/SharedTimerError.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"
#include "resi/ResiStudioEndpoint.h"
#include "resi/ResiStudioTransport.h"
#include "resi/ResiStudioURLTransport.h"
#include "resi/ResiStudioVenue.h"
#include "resi/records/ResiStudioError.h"
#include "resi/records/ResiStudioTextRules.h"

#include <QJsonObject>
#include <QNetworkCookie>

#include <algorithm>
#include <tuple>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr Duration signInRequestTimeout {60};
constexpr Duration defaultTokenLifetime {300};
constexpr Duration longestTokenLifetime {86400};
constexpr Duration longestRenewalMargin {30};

[[noreturn]] void fail(ResiStudioError::Case code)
{
    throw ResiStudioError(code);
}

// A JSON POST to one of the two sign-in endpoints.
ResiStudioRequest jsonPost(const QString &host, const QString &pathAndQuery, const QJsonObject &body)
{
    ResiStudioRequest request;
    request.url = resiURL(host, pathAndQuery);
    request.method = "POST"_ba;
    request.headers = {{"Content-Type"_ba, "application/json"_ba}, {"Accept"_ba, "application/json"_ba}};
    request.body = json::write(body);
    request.timeout = signInRequestTimeout;
    return request;
}

// The login cookie: the first secure "livingas1" set for the central host or the service's
// domain. Same-named cookies for other domains, or not secure, are passed over.
struct LoginCookies {
    QString token;
    std::optional<QString> refreshCookie;
};

LoginCookies readLoginCookies(const HTTPHeaders &headers, const ResiStudioService &service)
{
    QList<QNetworkCookie> cookies;
    for (const auto &[name, value] : headers) {
        if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
            cookies += QNetworkCookie::parseCookies(value);
    }
    const QStringList domains {service.centralHost, u'.' + service.centralHost, u'.' + service.domain, service.domain};
    LoginCookies found;
    bool haveToken = false;
    for (const QNetworkCookie &cookie : std::as_const(cookies)) {
        // A cookie without a domain belongs to the host that set it.
        const QString domain = cookie.domain().isEmpty() ? service.centralHost : cookie.domain();
        if (!haveToken && cookie.name() == "livingas1" && cookie.isSecure() && domains.contains(domain)) {
            found.token = QString::fromUtf8(cookie.value());
            haveToken = true;
        }
        if (!found.refreshCookie && cookie.name() == "refreshToken")
            found.refreshCookie = QString::fromUtf8(cookie.value());
    }
    if (!haveToken || !isValidCookieValue(found.token))
        fail(ResiStudioError::response);
    return found;
}

// The organization of the current-user answer: its canonical "customerId" as sent, and its name.
std::pair<QString, QString> readCurrentUser(const QByteArray &body)
{
    const QJsonValue value = json::parse(body);
    if (!value.isObject())
        fail(ResiStudioError::response);
    const QJsonObject user = value.toObject();
    const QJsonValue customerID = user.value(u"customerId"_s);
    if (!customerID.isString() || !isCanonicalUUIDString(customerID.toString()))
        fail(ResiStudioError::response);
    const QJsonValue name = user.value(u"customerName"_s);
    const QString organization = name.isString() ? name.toString() : ResiStudioAccount::unnamedOrganization.toString();
    return {customerID.toString(), graphemePrefix(organization, ResiStudioCredential::organizationNameLengthLimit)};
}

// The customer that an access token names in its claim "<domain>/customer_id", lower case.
QString tokenCustomer(const QString &accessToken, const QString &domain)
{
    const QStringList pieces = accessToken.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 3 || !isValidCookieValue(accessToken))
        fail(ResiStudioError::response);
    QByteArray payload = pieces[1].toLatin1().replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail(ResiStudioError::response);
    const QJsonValue claims = json::parse(*decoded);
    if (!claims.isObject())
        fail(ResiStudioError::response);
    const QJsonValue claim = claims.toObject().value(domain + u"/customer_id"_s);
    const std::optional<QUuid> customer = claim.isString() ? parseUUID(claim.toString()) : std::nullopt;
    if (!customer)
        fail(ResiStudioError::response);
    return uuidText(*customer).toLower();
}

// When to renew: the lifetime (300 s when Resi names none, else 1 s to a day) less a margin of
// half of it, at most 30 s.
Date tokenRenewalDate(std::optional<double> expiresIn, Date now)
{
    const Duration lifetime
        = expiresIn ? std::clamp(Duration(*expiresIn), Duration(1), longestTokenLifetime) : defaultTokenLifetime;
    return now + lifetime - std::min(longestRenewalMargin, lifetime / 2);
}

} // namespace

ResiStudioAccount::APIToken ResiStudioAccount::APIToken::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    return APIToken {reader.string(u"access_token"), reader.optionalNumber(u"expires_in")};
}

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
    if (const std::optional<ResiStudioCredential> stored = loadValid()) {
        m_customerID = stored->customerID;
        m_organizationName = stored->organizationName;
    }
}

ResiStudioAccount::~ResiStudioAccount()
{
    m_renewal.cancel();
}

void ResiStudioAccount::emitIfChanged(const Published &before)
{
    const Published now = published();
    if (now == before)
        return;
    const QPointer<ResiStudioAccount> self(this);
    Q_EMIT changed();
    if (self && now.revision != before.revision)
        Q_EMIT revisionChanged(now.revision);
}

std::optional<ResiStudioCredential> ResiStudioAccount::loadValid() const
{
    try {
        return savedValidCredential();
    } catch (...) {
        return std::nullopt;
    }
}

ResiStudioCredential ResiStudioAccount::savedValidCredential() const
{
    std::optional<ResiStudioCredential> stored = m_secrets->load();
    if (!stored || !stored->isValid())
        fail(ResiStudioError::signIn);
    return std::move(*stored);
}

void ResiStudioAccount::restoreSavedCredential()
{
    if (m_customerID)
        return;
    const std::optional<ResiStudioCredential> stored = loadValid();
    if (!stored)
        return;
    const Published before = published();
    m_customerID = stored->customerID;
    m_organizationName = stored->organizationName;
    m_revision = QUuid::createUuid();
    emitIfChanged(before);
}

QUuid ResiStudioAccount::beginSignIn()
{
    const Published before = published();
    m_generation = QUuid::createUuid();
    m_signingIn = true;
    m_renewal.cancel();
    m_renewal = {};
    emitIfChanged(before);
    return m_generation;
}

void ResiStudioAccount::checkAttempt(
    const QPointer<ResiStudioAccount> &self, QUuid attempt, const CancellationToken &token)
{
    if (token.isCancelled())
        throw Cancelled();
    if (!self || self->m_generation != attempt)
        fail(ResiStudioError::canceled);
}

void ResiStudioAccount::completeSignIn(const ResiStudioCredential &credential)
{
    m_secrets->save(credential);
    const Published before = published();
    m_customerID = credential.customerID;
    m_organizationName = credential.organizationName;
    m_revision = QUuid::createUuid();
    m_signingIn = false;
    emitIfChanged(before);
}

void ResiStudioAccount::endAttempt(const QPointer<ResiStudioAccount> &self, QUuid attempt)
{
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
    if (m_signingIn || trimmedName.isEmpty() || graphemeCount(userName) > userNameLengthLimit || passwordBytes == 0
        || passwordBytes > passwordByteLimit)
        fail(ResiStudioError::rejected);

    const QUuid attempt = beginSignIn();
    const QPointer<ResiStudioAccount> self(this);
    const std::shared_ptr<ResiStudioTransport> transport = m_transport;
    try {
        const ResiStudioService &service = transport->service();
        // Built apart from the co_await: g++ 12 cannot keep an initializer list across it.
        QJsonObject body;
        body.insert(u"userName"_s, trimmedName);
        body.insert(u"password"_s, password);
        ResiStudioRequest request = jsonPost(service.centralHost, u"/api/v3/login?newToken=true"_s, body);
        const ResiStudioHTTPResult login = co_await transport->send(std::move(request), token);
        checkAttempt(self, attempt, token);
        if (login.status < 200 || login.status > 299)
            fail(ResiStudioError::rejected);
        const LoginCookies cookies = readLoginCookies(login.headers, service);

        ResiStudioCredential credential;
        credential.token = cookies.token;
        credential.refreshCookie = cookies.refreshCookie;
        const ResiStudioHTTPResult user
            = co_await fetchResiEndpoint(ResiStudioEndpoint::currentUser(), credential, transport, token);
        std::tie(credential.customerID, credential.organizationName) = readCurrentUser(user.data);
        checkAttempt(self, attempt, token);
        self->completeSignIn(credential);
    } catch (...) {
        endAttempt(self, attempt);
        throw;
    }
}

QCoro::Task<void> ResiStudioAccount::signInWithAPIClient(QString clientID, QString secret, CancellationToken token)
{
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
        parseResiVenues(venues.data, true);
        checkAttempt(self, attempt, token);
        self->completeSignIn(credential);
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
    m_generation = QUuid::createUuid();
    m_signingIn = false;
    emitIfChanged(before);
}

void ResiStudioAccount::signOut()
{
    const Published before = published();
    m_generation = QUuid::createUuid();
    m_renewal.cancel();
    m_renewal = {};
    m_signingIn = false;
    try {
        m_secrets->remove();
    } catch (...) {
        emitIfChanged(before);
        throw;
    }
    m_customerID.reset();
    m_organizationName.reset();
    m_revision = QUuid::createUuid();
    emitIfChanged(before);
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
    ResiStudioRequest request = jsonPost(service.oauthHost, u"/v1/oauth/token"_s, body);
    const ResiStudioHTTPResult answer = co_await transport->send(std::move(request), std::move(token));
    if (answer.status == 429)
        throw SharedTimerError(SharedTimerError::rateLimited);
    if (answer.status < 200 || answer.status > 299)
        fail(ResiStudioError::rejected);
    const APIToken apiToken = APIToken::fromJSON(json::parse(answer.data));

    ResiStudioCredential credential;
    credential.customerID = tokenCustomer(apiToken.accessToken, service.domain);
    credential.token = apiToken.accessToken;
    credential.organizationName = apiClientName.toString();
    credential.apiClient = ResiStudioAPIClient {std::move(clientID), std::move(secret)};
    credential.expiresAt = tokenRenewalDate(apiToken.expiresIn, clock.now());
    co_return credential;
}

QCoro::Task<ResiStudioCredential> ResiStudioAccount::validCredential()
{
    const ResiStudioCredential credential = savedValidCredential();
    if (!credential.apiClient || (credential.expiresAt && *credential.expiresAt > m_clock.now()))
        co_return credential;

    if (m_renewal.isValid()) {
        const SharedTask<ResiStudioCredential> running = m_renewal;
        co_return co_await running.value();
    }
    const QUuid generation = m_generation;
    const SharedTask<ResiStudioCredential> task = SharedTask<ResiStudioCredential>::start(
        [self = QPointer(this), credential, generation](
            CancellationToken token) { return renew(self, credential, generation, token); });
    m_renewal = task;
    const QPointer<ResiStudioAccount> self(this);
    try {
        ResiStudioCredential renewed = co_await task.value();
        if (self && self->m_generation == generation)
            self->m_renewal = {};
        co_return renewed;
    } catch (...) {
        if (self && self->m_generation == generation)
            self->m_renewal = {};
        throw;
    }
}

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
    const std::optional<ResiStudioCredential> stored = self->loadValid();
    if (!stored || !(*stored == expired))
        fail(ResiStudioError::canceled);
    if (renewed.customerID != expired.customerID)
        fail(ResiStudioError::account);
    self->m_secrets->save(renewed);
    co_return renewed;
}

void ResiStudioAccount::rejectToken(const QString &token)
{
    std::optional<ResiStudioCredential> stored = m_secrets->load();
    if (!stored || stored->token != token)
        return;
    if (stored->apiClient) {
        stored->expiresAt = Date::distantPast();
        m_secrets->save(*stored);
        return;
    }
    signOut();
}

} // namespace veltrane
