#include "platform/SecretServiceKeychain.h"

// After the Qt headers: GLib's headers use names (signals, slots) that Qt would otherwise
// define as macros; QT_NO_KEYWORDS keeps them apart.
#include <libsecret/secret.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Every item of ours carries the attributes "service" and "account" plus libsecret's schema
// attribute, which lookups match too, so items of other programs never answer.
const SecretSchema *itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema result {};
        result.name = "org.norbek.veltrane.GenericPassword";
        result.flags = SECRET_SCHEMA_NONE;
        result.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        result.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return result;
    }();
    return &schema;
}

// The attribute table of one item; the UTF-8 texts it points into live as long as it does.
class ItemAttributes {
public:
    ItemAttributes(const QString &service, const QString &account)
        : m_service(service.toUtf8())
        , m_account(account.toUtf8())
        , m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char *>("service"), m_service.data());
        g_hash_table_insert(m_table, const_cast<char *>("account"), m_account.data());
    }
    ~ItemAttributes() { g_hash_table_unref(m_table); }
    ItemAttributes(const ItemAttributes &) = delete;
    ItemAttributes &operator=(const ItemAttributes &) = delete;

    GHashTable *table() const { return m_table; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable *m_table;
};

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValuePointer = std::unique_ptr<SecretValue, ValueUnref>;

KeychainStatus store(const QString &service, const QString &account, const QByteArray &data)
{
    const ItemAttributes attributes(service, account);
    // Binary-safe: the bytes go over as they are, not as text.
    const ValuePointer value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    const QByteArray label = QString(service + u" ("_s + account + u')').toUtf8();
    GError *error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(
        itemSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT, label.constData(), value.get(), nullptr, &error);
    const ErrorPointer failure(error);
    return stored && !failure ? KeychainStatus::success : KeychainStatus::failure;
}

} // namespace

KeychainCopyResult SecretServiceKeychain::copy(const QString &service, const QString &account)
{
    const ItemAttributes attributes(service, account);
    GError *error = nullptr;
    const ValuePointer value(secret_password_lookupv_binary_sync(itemSchema(), attributes.table(), nullptr, &error));
    const ErrorPointer failure(error);
    if (failure)
        return {KeychainStatus::failure, {}};
    if (!value)
        return {KeychainStatus::itemNotFound, {}};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    return {KeychainStatus::success, QByteArray(bytes, qsizetype(length))};
}

KeychainStatus SecretServiceKeychain::update(const QString &service, const QString &account, const QByteArray &data)
{
    // Storing would create a missing item; an update must not.
    const KeychainStatus existing = copy(service, account).status;
    if (existing != KeychainStatus::success)
        return existing;
    return store(service, account, data);
}

KeychainStatus SecretServiceKeychain::add(const QString &service, const QString &account, const QByteArray &data)
{
    // Storing would silently replace an existing item; an add must not.
    if (copy(service, account).status != KeychainStatus::itemNotFound)
        return KeychainStatus::failure;
    return store(service, account, data);
}

KeychainStatus SecretServiceKeychain::remove(const QString &service, const QString &account)
{
    const ItemAttributes attributes(service, account);
    GError *error = nullptr;
    const gboolean removed = secret_password_clearv_sync(itemSchema(), attributes.table(), nullptr, &error);
    const ErrorPointer failure(error);
    if (failure)
        return KeychainStatus::failure;
    return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

std::optional<QString> SecretServiceKeychain::unavailableReason()
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    const ErrorPointer failure(error);
    if (service)
        g_object_unref(service);
    if (failure)
        return QString::fromUtf8(failure->message);
    if (!service)
        return u"No Secret Service answered on the session bus."_s;
    return std::nullopt;
}

} // namespace veltrane
