/*
 * Signs this installation on to push announcements and off again. Turning on leads from the
 * permission request through the stored installation identity to a request for a device token; the
 * token comes back through receiveDeviceToken() and is posted with that identity, while a removal
 * posts the same body with a null token. The enabled, pending-removal and revision values are kept
 * in the settings, so refresh() can repeat an unconfirmed removal or register afresh. The object
 * may be deleted or its state changed during a wait, hence the QPointer and revision checks.
 */
#include "announcements/OrvaneAppAnnouncements.h"

#include "BuildSettings.h"
#include "platform/HTTPSession.h"
#include "platform/Json.h"
#include "platform/JsonText.h"
#include "platform/Keychain.h"
#include "platform/SecureRandom.h"
#include "platform/SettingsStore.h"
#include "platform/UUIDText.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Set by makeShared() and cleared when that instance is destroyed, after which makeShared() can
// build another.
OrvaneAppAnnouncements *sharedInstance = nullptr;

// Random bytes behind a new secret, which becomes 64 characters in hexadecimal.
constexpr qsizetype secretBytes = 32;

} // namespace

std::optional<OrvanePushEnvironment> readPushEnvironment(const QString &value)
{
    return fromRawValue<OrvanePushEnvironment>(value);
}

QString lowercaseHex(const QByteArray &bytes)
{
    // Two digits per byte, leading zeros kept: the bytes 0x0a 0xff give "0aff".
    return QString::fromLatin1(bytes.toHex());
}

QByteArray OrvaneAppAnnouncements::Installation::toJSON() const
{
    QByteArray out;
    json::ObjectText object(out);
    json::appendString(object.member(u"id"), uuidText(id));
    json::appendString(object.member(u"secret"), secret);
    object.finish();
    return out;
}

OrvaneAppAnnouncements::Installation OrvaneAppAnnouncements::Installation::fromJSON(QByteArrayView bytes)
{
    const json::ObjectReader reader(json::parse(bytes));
    return Installation {reader.uuid(u"id"), reader.string(u"secret")};
}

QByteArray OrvaneAppAnnouncements::Registration::toJSON() const
{
    QByteArray out;
    json::ObjectText object(out);
    json::appendString(object.member(u"id"), uuidText(id));
    json::appendString(object.member(u"secret"), secret);
    json::appendString(object.member(u"topic"), topic);
    json::appendEnumeration(object.member(u"environment"), environment);
    // The member is written even without a token: an explicit null is what marks the body as a
    // removal.
    if (token)
        json::appendString(object.member(u"token"), *token);
    else
        object.member(u"token") += "null";
    json::appendInteger(object.member(u"revision"), revision);
    object.finish();
    return out;
}

OrvaneAppAnnouncements::Configuration OrvaneAppAnnouncements::Configuration::fromBuild(const QString &applicationID)
{
    return Configuration {
        .pushEnvironment = QString::fromUtf8(build::orvanePushEnvironment),
        .stagingHost = QString::fromUtf8(build::orvaneAnnouncementStagingHost),
        .productionHost = QString::fromUtf8(build::orvaneAnnouncementProductionHost),
        .applicationID = applicationID,
    };
}

// The initializers after the first read m_environment rather than the parameter, which has been
// moved from by then. Without a stored setting the announcements start turned off.
OrvaneAppAnnouncements::OrvaneAppAnnouncements(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_session(std::make_unique<HTTPSession>(
          HTTPSession::Configuration {
              .maximumBodyBytes = answerLimit,
              .trustedAuthorities = m_environment.configuration.trustedAuthorities,
          },
          m_environment.clock))
    , m_enabled(m_environment.preferences.boolean(Keys::enabled).value_or(false))
{
}

OrvaneAppAnnouncements::~OrvaneAppAnnouncements()
{
    m_timeout.cancel();
    if (sharedInstance == this)
        sharedInstance = nullptr;
}

OrvaneAppAnnouncements &OrvaneAppAnnouncements::makeShared(Environment environment)
{
    // The argument counts only when no instance exists; otherwise it is ignored and the existing
    // instance is returned.
    if (!sharedInstance)
        sharedInstance = new OrvaneAppAnnouncements(std::move(environment));
    return *sharedInstance;
}

OrvaneAppAnnouncements &OrvaneAppAnnouncements::shared()
{
    Q_ASSERT(sharedInstance);
    return *sharedInstance;
}

// While this is empty, enable(), refresh() and receiveDeviceToken() return without doing anything.
std::optional<OrvanePushEnvironment> OrvaneAppAnnouncements::pushEnvironment() const
{
    return readPushEnvironment(m_environment.configuration.pushEnvironment);
}

QString OrvaneAppAnnouncements::installationService() const
{
    // The application ID keeps the keychain items of different applications apart: "demo" gives
    // "demo.orvane-announcements".
    return m_environment.configuration.applicationID + u".orvane-announcements"_s;
}

void OrvaneAppAnnouncements::becomeNotificationDelegate()
{
    m_environment.push.setNotificationDelegate(this);
    Q_EMIT becameNotificationDelegate();
}

bool OrvaneAppAnnouncements::isNotificationDelegate() const
{
    return m_environment.push.notificationDelegate() == this;
}

PushPresentationOptions OrvaneAppAnnouncements::foregroundPresentation(const PushNotice &notice)
{
    // The key alone decides, whatever its value; a notice without it gets no presentation while
    // the application is in front.
    if (notice.userInfo.contains(u"announcement_id"_s))
        return PushPresentationOption::banner | PushPresentationOption::list | PushPresentationOption::sound;
    return {};
}

QCoro::Task<void> OrvaneAppAnnouncements::enable()
{
    if (!pushEnvironment() || m_busy)
        co_return;
    // Taken before the first signal and wait, either of which may lead to this object being
    // deleted.
    const QPointer<OrvaneAppAnnouncements> self(this);
    setBusy(true);
    // Failure is the starting value, so a cancelled request ends in the failed case below.
    PushAuthorization answer = PushAuthorization::failed;
    try {
        answer = co_await m_environment.push.requestAuthorization();
    } catch (const Cancelled &) {
        // The push layer went away: the request failed.
    }
    if (!self)
        co_return;
    bool registering = false;
    switch (answer) {
    case PushAuthorization::failed:
        setStatus(Status::couldNotEnable);
        break;
    case PushAuthorization::refused:
        setStatus(Status::permissionRefused);
        break;
    case PushAuthorization::granted: {
        QCoro::Task<std::optional<Installation>> loading = loadInstallation();
        const std::optional<Installation> installation = co_await std::move(loading);
        if (!self)
            co_return;
        if (!installation) {
            setStatus(Status::couldNotEnable);
            break;
        }
        setEnabled(true);
        // A slot may have turned it off again: that action owns the state now.
        if (!self || !m_enabled)
            co_return;
        beginDeviceRegistration();
        registering = true;
        break;
    }
    }
    // Once registration has begun, it clears busy when it ends.
    if (!registering)
        setBusy(false);
}

// Does not test m_busy, so it can cut into a running registration. The request it posts takes a
// higher revision, which makes the answer to the older one count for nothing.
QCoro::Task<void> OrvaneAppAnnouncements::disable()
{
    setEnabled(false);
    // Recorded before anything is sent: if the request fails or the program ends first, refresh()
    // finds the mark and posts the removal again.
    m_environment.preferences.setBoolean(Keys::pendingRemoval, true);
    // A token that still arrives after this is dropped by receiveDeviceToken(), because m_enabled
    // is already false.
    cancelTimeout();
    co_await postRegistration(std::nullopt);
}

QCoro::Task<void> OrvaneAppAnnouncements::refresh()
{
    if (!pushEnvironment() || m_busy)
        co_return;
    if (!m_enabled) {
        // Turned off, but the service has not confirmed it yet, so the removal is repeated.
        // Without the mark there is nothing to do.
        if (m_environment.preferences.boolean(Keys::pendingRemoval).value_or(false))
            co_await postRegistration(std::nullopt);
        co_return;
    }
    const QPointer<OrvaneAppAnnouncements> self(this);
    PushAuthorizationStatus status = PushAuthorizationStatus::notDetermined;
    try {
        status = co_await m_environment.push.authorizationStatus();
    } catch (const Cancelled &) {
        co_return;
    }
    // Turned off or busy meanwhile: that action owns the state now.
    if (!self || !m_enabled || m_busy)
        co_return;
    switch (status) {
    case PushAuthorizationStatus::authorized:
    case PushAuthorizationStatus::provisional:
    case PushAuthorizationStatus::ephemeral:
        // A fresh token is registered every time.
        beginDeviceRegistration();
        break;
    case PushAuthorizationStatus::notDetermined:
    case PushAuthorizationStatus::denied:
        // Permission was withdrawn in the system's settings.
        co_await disable();
        break;
    }
}

QCoro::Task<void> OrvaneAppAnnouncements::receiveDeviceToken(QByteArray token)
{
    // A token can arrive after the announcements were turned off; posting it would sign the
    // installation on again.
    if (!pushEnvironment() || !m_enabled)
        co_return;
    cancelTimeout();
    // An empty token is handled as a failed registration, since there is nothing to post.
    if (token.isEmpty()) {
        failRegistration();
        co_return;
    }
    co_await postRegistration(lowercaseHex(token));
}

void OrvaneAppAnnouncements::failRegistration(const QString &reason)
{
    // Once turned off, a late failure must not overwrite the removal's status or clear the busy
    // flag it holds.
    if (!m_enabled)
        return;
    cancelTimeout();
    setBusy(false);
    setStatus(reason.isEmpty() ? Status::registrationFailed : reason);
}

void OrvaneAppAnnouncements::beginDeviceRegistration()
{
    // Stays set across the wait for the token, until failRegistration() or the end of
    // postRegistration() clears it.
    setBusy(true);
    setStatus(Status::connecting);
    cancelTimeout();
    const QPointer<OrvaneAppAnnouncements> self(this);
    // Started before the token is requested, so that even a token delivered at once finds the
    // timeout there to cancel. The task holds a QPointer and so does not rely on this object
    // staying alive.
    m_timeout
        = SharedTask<void>::start([self](CancellationToken token) { return runRegistrationTimeout(self, token); });
    m_environment.push.registerForRemoteNotifications();
}

QCoro::Task<void> OrvaneAppAnnouncements::runRegistrationTimeout(
    QPointer<OrvaneAppAnnouncements> self, CancellationToken token)
{
    if (!self)
        co_return;
    // The clock outlives the object (the composition root's).
    co_await self->m_environment.clock.sleep(tokenWait, token);
    // Checked again after the sleep, so a timeout cancelled just as it runs out does not report a
    // failure over a token that has arrived.
    if (!self || token.isCancelled())
        co_return;
    self->failRegistration();
}

void OrvaneAppAnnouncements::cancelTimeout()
{
    m_timeout.cancel();
}

// Gives the identity kept in the keychain, making and storing one when there is none. Every
// failure, be it in reading, decoding, random bytes or storing, comes back as an empty result.
QCoro::Task<std::optional<OrvaneAppAnnouncements::Installation>> OrvaneAppAnnouncements::loadInstallation()
{
    // Nothing of this object is touched after a wait: it may be gone by then. The keychain is the
    // composition root's and outlives it; a keychain that goes first ends the wait with Cancelled.
    Keychain &keychain = m_environment.keychain;
    const QString service = installationService();
    try {
        QCoro::Task<KeychainCopyResult> copying = keychain.copy(service, QString(installationAccount));
        const KeychainCopyResult found = co_await std::move(copying);
        switch (found.status) {
        case KeychainStatus::success:
            try {
                co_return Installation::fromJSON(found.data);
            } catch (const json::DecodingError &) {
                // An item that cannot be decoded is left in place; no new identity is written over
                // it.
                co_return std::nullopt;
            }
        case KeychainStatus::itemNotFound: {
            const std::optional<QByteArray> random = secureRandomBytes(secretBytes);
            if (!random)
                co_return std::nullopt;
            // Returned only after it has been stored, so the service is not sent an identity that
            // a later run could not load again.
            Installation made {QUuid::createUuid(), lowercaseHex(*random)};
            QCoro::Task<KeychainStatus> adding = keychain.add(service, QString(installationAccount), made.toJSON());
            if (co_await std::move(adding) != KeychainStatus::success)
                co_return std::nullopt;
            co_return made;
        }
        // Unlike a missing item, a failed read creates nothing: an identity may exist that could
        // not be reached.
        case KeychainStatus::failure:
            break;
        }
    } catch (const Cancelled &) {
    }
    co_return std::nullopt;
}

// Registers `token`, or removes the registration when there is none. Both share one path, so the
// revision orders them against each other.
QCoro::Task<void> OrvaneAppAnnouncements::postRegistration(std::optional<QString> token)
{
    const std::optional<OrvanePushEnvironment> environment = pushEnvironment();
    const QString topic = m_environment.configuration.applicationID;
    // No request can be made without an environment and a topic; busy is cleared because a caller
    // may have set it.
    if (!environment || topic.isEmpty()) {
        setBusy(false);
        co_return;
    }
    SettingsStore &preferences = m_environment.preferences;
    // Rises strictly with every request, within one millisecond and with the clock moved back
    // alike, so the service and this object can tell the latest request.
    const auto now = qint64(std::trunc(m_environment.clock.now().timeIntervalSince1970() * 1000));
    // With 1000 stored, a clock at 1000 or 900 gives 1001 and a clock at 5000 gives 5000. The
    // result is stored before the request goes out, so the next one, even in a later run, starts
    // above it.
    const qint64 revision = std::max(now, preferences.integer(Keys::revision).value_or(0) + 1);
    preferences.setInteger(Keys::revision, revision);
    const bool registration = token.has_value();
    const QPointer<OrvaneAppAnnouncements> self(this);
    setBusy(true);

    bool confirmed = false;
    QCoro::Task<std::optional<Installation>> loading = loadInstallation();
    const std::optional<Installation> installation = co_await std::move(loading);
    if (!self)
        co_return;
    // Without an identity nothing is sent, and the request counts as unconfirmed.
    if (installation) {
        const QString host = *environment == OrvanePushEnvironment::development
            ? m_environment.configuration.stagingHost
            : m_environment.configuration.productionHost;
        const Registration body {installation->id, installation->secret, topic, *environment, token, revision};
        HTTPRequest request {
            .url = QUrl(u"https://"_s + host + u"/api/orvane/push/registration/"_s),
            .method = "POST",
            .headers = {{"Content-Type", "application/json"}},
            .body = body.toJSON(),
            .timeout = requestTimeout,
        };
        try {
            const HTTPResponse response = co_await m_session->send(std::move(request));
            // A redirect is an answer like any other: only 204 confirms.
            confirmed = response.statusCode == 204;
        } catch (const HTTPError &) {
        } catch (const Cancelled &) {
        }
    }
    if (!self)
        co_return;
    // An answer to a superseded request changes nothing.
    if (preferences.integer(Keys::revision) != revision)
        co_return;
    if (confirmed) {
        // Either kind of confirmation clears the mark: a confirmed registration also settles an
        // older removal that was still open. Without confirmation the mark stays as it was, so an
        // unconfirmed removal is tried again by refresh().
        preferences.setBoolean(Keys::pendingRemoval, false);
        setStatus(registration ? Status::registered : Status::off);
    } else {
        setStatus(registration ? Status::couldNotConnect : Status::couldNotConfirmRemoval);
    }
    setBusy(false);
}

void OrvaneAppAnnouncements::setEnabled(bool enabled)
{
    // Written even when the value in memory is already the same, and before the signal, so slots
    // find the setting up to date.
    m_environment.preferences.setBoolean(Keys::enabled, enabled);
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

void OrvaneAppAnnouncements::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    // Changed before the signal, so a slot that calls back into this object meets the new state.
    m_busy = busy;
    Q_EMIT busyChanged();
}

void OrvaneAppAnnouncements::setStatus(const QString &status)
{
    // Setting the same text again emits nothing.
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

} // namespace veltrane
