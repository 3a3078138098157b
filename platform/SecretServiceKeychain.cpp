#include "platform/SecretServiceKeychain.h"

#include "platform/Cancellation.h"
#include "platform/WaitPoint.h"

// After the Qt headers: GLib's headers use names (signals, slots) that Qt would otherwise
// define as macros; QT_NO_KEYWORDS keeps them apart.
#include <libsecret/secret.h>

#include <functional>
#include <utility>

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

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ResultPointer = std::unique_ptr<GAsyncResult, ObjectUnref>;

// One libsecret call in flight: its callback keeps the result and wakes the waiting coroutine.
struct PendingCall {
    Waker waker;
    ResultPointer result;
};

void callFinished(GObject *, GAsyncResult *result, gpointer data)
{
    const std::unique_ptr<std::shared_ptr<PendingCall>> call(static_cast<std::shared_ptr<PendingCall> *>(data));
    (*call)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    (*call)->waker.wake();
}

// Starts an asynchronous GLib call through `start` (given the callback and its data) and waits,
// without blocking, for the result that its _finish function takes.
QCoro::Task<ResultPointer> finished(std::function<void(GAsyncReadyCallback, gpointer)> start)
{
    const auto call = std::make_shared<PendingCall>();
    WaitPoint wait;
    call->waker = wait.waker();
    start(&callFinished, new std::shared_ptr<PendingCall>(call));
    co_await wait;
    co_return std::move(call->result);
}

} // namespace

struct SecretServiceKeychain::State {
    // Cancelled when the keychain goes, which ends every call still in flight.
    GCancellable *cancellable = g_cancellable_new();
    ~State() { g_object_unref(cancellable); }

    void throwIfClosed() const
    {
        if (g_cancellable_is_cancelled(cancellable))
            throw Cancelled();
    }
};

namespace {

using State = SecretServiceKeychain::State;

QCoro::Task<KeychainCopyResult> lookup(std::shared_ptr<State> state, QString service, QString account)
{
    const ItemAttributes attributes(service, account);
    QCoro::Task<ResultPointer> calling = finished([&](GAsyncReadyCallback done, gpointer data) {
        secret_service_lookup(nullptr, itemSchema(), attributes.table(), state->cancellable, done, data);
    });
    const ResultPointer result = co_await std::move(calling);
    GError *error = nullptr;
    const ValuePointer value(secret_service_lookup_finish(nullptr, result.get(), &error));
    const ErrorPointer failure(error);
    state->throwIfClosed();
    if (failure)
        co_return KeychainCopyResult {KeychainStatus::failure, {}};
    if (!value)
        co_return KeychainCopyResult {KeychainStatus::itemNotFound, {}};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    co_return KeychainCopyResult {KeychainStatus::success, QByteArray(bytes, qsizetype(length))};
}

QCoro::Task<KeychainStatus> store(std::shared_ptr<State> state, QString service, QString account, QByteArray data)
{
    const ItemAttributes attributes(service, account);
    // Binary-safe: the bytes go over as they are, not as text.
    const ValuePointer value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    const QByteArray label = QString(service + u" ("_s + account + u')').toUtf8();
    QCoro::Task<ResultPointer> calling = finished([&](GAsyncReadyCallback done, gpointer callData) {
        secret_service_store(nullptr, itemSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT, label.constData(),
            value.get(), state->cancellable, done, callData);
    });
    const ResultPointer result = co_await std::move(calling);
    GError *error = nullptr;
    const gboolean stored = secret_service_store_finish(nullptr, result.get(), &error);
    const ErrorPointer failure(error);
    state->throwIfClosed();
    co_return stored && !failure ? KeychainStatus::success : KeychainStatus::failure;
}

QCoro::Task<KeychainStatus> clear(std::shared_ptr<State> state, QString service, QString account)
{
    const ItemAttributes attributes(service, account);
    QCoro::Task<ResultPointer> calling = finished([&](GAsyncReadyCallback done, gpointer data) {
        secret_service_clear(nullptr, itemSchema(), attributes.table(), state->cancellable, done, data);
    });
    const ResultPointer result = co_await std::move(calling);
    GError *error = nullptr;
    const gboolean removed = secret_service_clear_finish(nullptr, result.get(), &error);
    const ErrorPointer failure(error);
    state->throwIfClosed();
    if (failure)
        co_return KeychainStatus::failure;
    co_return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain()
    : m_state(std::make_shared<State>())
{
}

SecretServiceKeychain::~SecretServiceKeychain()
{
    g_cancellable_cancel(m_state->cancellable);
}

QCoro::Task<KeychainCopyResult> SecretServiceKeychain::copy(QString service, QString account)
{
    return lookup(m_state, std::move(service), std::move(account));
}

QCoro::Task<KeychainStatus> SecretServiceKeychain::update(QString service, QString account, QByteArray data)
{
    const std::shared_ptr<State> state = m_state;
    // Storing would create a missing item; an update must not.
    // Tasks are made apart from their co_await: g++ 12 mishandles temporaries across it.
    QCoro::Task<KeychainCopyResult> looking = lookup(state, service, account);
    const KeychainStatus existing = (co_await std::move(looking)).status;
    if (existing != KeychainStatus::success)
        co_return existing;
    QCoro::Task<KeychainStatus> storing = store(state, std::move(service), std::move(account), std::move(data));
    co_return co_await std::move(storing);
}

QCoro::Task<KeychainStatus> SecretServiceKeychain::add(QString service, QString account, QByteArray data)
{
    const std::shared_ptr<State> state = m_state;
    // Storing would silently replace an existing item; an add must not.
    QCoro::Task<KeychainCopyResult> looking = lookup(state, service, account);
    if ((co_await std::move(looking)).status != KeychainStatus::itemNotFound)
        co_return KeychainStatus::failure;
    QCoro::Task<KeychainStatus> storing = store(state, std::move(service), std::move(account), std::move(data));
    co_return co_await std::move(storing);
}

QCoro::Task<KeychainStatus> SecretServiceKeychain::remove(QString service, QString account)
{
    return clear(m_state, std::move(service), std::move(account));
}

QCoro::Task<std::optional<QString>> SecretServiceKeychain::unavailableReason()
{
    QCoro::Task<ResultPointer> calling = finished([](GAsyncReadyCallback done, gpointer data) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, done, data);
    });
    const ResultPointer result = co_await std::move(calling);
    GError *error = nullptr;
    SecretService *service = secret_service_get_finish(result.get(), &error);
    const ErrorPointer failure(error);
    if (service)
        g_object_unref(service);
    if (failure)
        co_return QString::fromUtf8(failure->message);
    if (!service)
        co_return u"No Secret Service answered on the session bus."_s;
    co_return std::nullopt;
}

} // namespace veltrane
