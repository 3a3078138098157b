#pragma once

#include "model/MacCredentialItem.h"
#include "model/TimerSecretStoring.h"
#include "platform/URL.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace veltrane {

class Keychain;

// The timer sources' secrets in the keychain: one item per source, service
// "<credential service base>.mac.timerSources", account the source's upper-case UUID text. The
// item also records the endpoint and room the key was given for, so a key is never sent to a
// server or room the user has since changed the source to.
class MacTimerCredentials final : public TimerSecretStoring {
public:
    struct Secret {
        URL endpoint;
        QString room;
        QString key;

        QJsonObject toJSON() const;
        // Throws json::DecodingError, also for an endpoint that is not an absolute URL.
        static Secret fromJSON(const QJsonValue &value);
        bool operator==(const Secret &other) const = default;
    };

    // Keys of this many UTF-8 bytes or more are refused.
    static constexpr qsizetype keyByteLimit = 4096;

    explicit MacTimerCredentials(std::shared_ptr<Keychain> keychain);

    // None when nothing is stored or the source's endpoint or room changed since the save; the
    // outdated item is left as it is.
    QCoro::Task<std::optional<QString>> load(SharedTimerSource source) override;
    // Throws SharedTimerError::authentication, writing nothing, for an empty key, one of
    // keyByteLimit bytes or more, or one with a line break; ::storage when the keychain refuses.
    QCoro::Task<void> save(QString key, SharedTimerSource source) override;
    QCoro::Task<void> remove(QUuid sourceID) override;

    // Read anew on every call, from credentialServiceBase().
    static QString service();

private:
    MacCredentialItem<Secret> item(const QUuid &sourceID) const;

    std::shared_ptr<Keychain> m_keychain;
};

} // namespace veltrane
