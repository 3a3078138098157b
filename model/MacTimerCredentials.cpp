/*
 * Keeps each timer source's key in its own keychain item, together with the endpoint and room it
 * was saved for. Saving checks the key before the keychain is touched; loading hands the key back
 * only if the source still has that endpoint and room.
 */
#include "model/MacTimerCredentials.h"

#include "model/CredentialServiceBase.h"
#include "model/SharedTimerError.h"
#include "model/SharedTimerSource.h"
#include "platform/Json.h"
#include "platform/Keychain.h"
#include "platform/Text.h"
#include "platform/UUIDText.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// The key goes into request headers and query strings as it is: a line break could split them.
bool isAcceptableKey(const QString &key)
{
    // The limit counts UTF-8 bytes, not characters: 2048 letters "é" make 4096 bytes and are
    // refused.
    return !key.isEmpty() && key.toUtf8().size() < MacTimerCredentials::keyByteLimit && !key.contains(u'\n')
        && !key.contains(u'\r');
}

} // namespace

QJsonObject MacTimerCredentials::Secret::toJSON() const
{
    return {
        {u"endpoint"_s, endpoint.absoluteString()},
        {u"room"_s, room},
        {u"key"_s, key},
    };
}

MacTimerCredentials::Secret MacTimerCredentials::Secret::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    const std::optional<URL> endpoint = URL::fromText(reader.string(u"endpoint"));
    // An unreadable endpoint makes load throw, unlike a missing item, which gives no key.
    if (!endpoint)
        throw json::DecodingError(u"\"endpoint\" is not an absolute URL"_s);
    return {*endpoint, reader.string(u"room"), reader.string(u"key")};
}

MacTimerCredentials::MacTimerCredentials(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain))
{
}

QCoro::Task<std::optional<QString>> MacTimerCredentials::load(SharedTimerSource source)
{
    // Tasks are made apart from their co_await: g++ 12 mishandles temporaries across it.
    QCoro::Task<std::optional<Secret>> loading = item(source.id).load();
    const std::optional<Secret> secret = co_await std::move(loading);
    // A changed source looks the same to the caller as one without a key; changing it back makes
    // the stored key available again.
    if (!secret || !(secret->endpoint == source.endpoint) || !canonicallyEqual(secret->room, source.roomID))
        co_return std::nullopt;
    co_return secret->key;
}

QCoro::Task<void> MacTimerCredentials::save(QString key, SharedTimerSource source)
{
    if (!isAcceptableKey(key))
        throw SharedTimerError(SharedTimerError::authentication);
    Secret secret {source.endpoint, source.roomID, key};
    // The temporary item dies at the end of this statement while the task may still be waiting.
    // That works because MacCredentialItem copies its keychain pointer first and reads no member
    // after its wait.
    QCoro::Task<void> saving = item(source.id).save(std::move(secret));
    co_await std::move(saving);
}

QCoro::Task<void> MacTimerCredentials::remove(QUuid sourceID)
{
    QCoro::Task<void> removing = item(sourceID).remove();
    co_await std::move(removing);
}

QString MacTimerCredentials::service()
{
    return credentialServiceBase() + u".mac.timerSources"_s;
}

MacCredentialItem<MacTimerCredentials::Secret> MacTimerCredentials::item(const QUuid &sourceID) const
{
    return {service(), uuidText(sourceID), m_keychain};
}

} // namespace veltrane
