#include "platform/SecretServiceKeychain.h"

#include "platform/Cancellation.h"
#include "platform/SecretServiceLibrary.h"
#include "platform/WaitPoint.h"

#include <QAbstractEventDispatcher>
#include <QLoggingCategory>

#include <functional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

using Library = SecretServiceLibrary;

Q_LOGGING_CATEGORY(lcKeychain, "veltrane.platform.keychain")

// What every call answers when no Secret Service can be reached, the library included.
const QString noServiceReason = u"No Secret Service answered on the session bus."_s;
const QString noGLibReason
    = u"The keychain needs Qt's GLib event loop, which QT_NO_GLIB turns off: no Secret Service answer could arrive."_s;

// libsecret's asynchronous calls finish on the GLib main context of the thread that made them;
// on the main thread only Qt's GLib event dispatcher runs that context. Logged once.
bool glibMainContextRuns()
{
    const QAbstractEventDispatcher *const dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && dispatcher->inherits("QEventDispatcherGlib"))
        return true;
    static bool logged = false;
    if (!std::exchange(logged, true))
        qCWarning(lcKeychain).noquote() << noGLibReason << "Every keychain call fails.";
    return false;
}

// Every item of ours carries the attributes "service" and "account" plus libsecret's schema
// attribute, which lookups match too, so items of other programs never answer.
const Library::Schema *itemSchema()
{
    static const Library::Schema schema = [] {
        Library::Schema result {};
        result.name = "org.norbek.veltrane.GenericPassword";
        result.flags = Library::schemaNone;
        result.attributes[0] = {"service", Library::attributeString};
        result.attributes[1] = {"account", Library::attributeString};
        return result;
    }();
    return &schema;
}

// The attribute table of one item; the UTF-8 texts it points into live as long as it does.
class ItemAttributes {
public:
    ItemAttributes(const Library &library, const QString &service, const QString &account)
        : m_library(library)
        , m_service(service.toUtf8())
        , m_account(account.toUtf8())
        , m_table(library.hashTableNew(library.stringHash, library.stringEqual))
    {
        library.hashTableInsert(m_table, const_cast<char *>("service"), m_service.data());
        library.hashTableInsert(m_table, const_cast<char *>("account"), m_account.data());
    }
    ~ItemAttributes() { m_library.hashTableUnref(m_table); }
    ItemAttributes(const ItemAttributes &) = delete;
    ItemAttributes &operator=(const ItemAttributes &) = delete;

    Library::HashTable *table() const { return m_table; }

private:
    const Library &m_library;
    QByteArray m_service;
    QByteArray m_account;
    Library::HashTable *m_table;
};

// A GError, freed when it goes.
class ErrorPointer {
public:
    ErrorPointer(const Library &library, Library::Error *error)
        : m_library(library)
        , m_error(error)
    {
    }
    ~ErrorPointer()
    {
        if (m_error)
            m_library.errorFree(m_error);
    }
    ErrorPointer(const ErrorPointer &) = delete;
    ErrorPointer &operator=(const ErrorPointer &) = delete;

    explicit operator bool() const { return m_error != nullptr; }
    const Library::Error *operator->() const { return m_error; }

private:
    const Library &m_library;
    Library::Error *m_error;
};

// A reference to one of the library's objects (a GObject or a SecretValue), released with `unref`.
template <typename T> class Reference {
public:
    Reference() = default;
    Reference(T *object, void (*unref)(void *))
        : m_object(object, unref)
    {
    }
    T *get() const { return m_object.get(); }
    explicit operator bool() const { return m_object != nullptr; }

private:
    std::unique_ptr<T, void (*)(void *)> m_object {nullptr, nullptr};
};
using ResultPointer = Reference<Library::AsyncResult>;

// One libsecret call in flight: its callback keeps the result and wakes the waiting coroutine.
struct PendingCall {
    const Library *library = nullptr;
    Waker waker;
    ResultPointer result;
};

void callFinished(Library::Object *, Library::AsyncResult *result, void *data)
{
    const std::unique_ptr<std::shared_ptr<PendingCall>> call(static_cast<std::shared_ptr<PendingCall> *>(data));
    const Library &library = *(*call)->library;
    (*call)->result
        = ResultPointer(static_cast<Library::AsyncResult *>(library.objectRef(result)), library.objectUnref);
    (*call)->waker.wake();
}

// Starts an asynchronous GLib call through `start` (given the callback and its data) and waits,
// without blocking, for the result that its _finish function takes.
QCoro::Task<ResultPointer> finished(const Library &library, std::function<void(Library::ReadyCallback, void *)> start)
{
    const auto call = std::make_shared<PendingCall>();
    call->library = &library;
    WaitPoint wait;
    call->waker = wait.waker();
    start(&callFinished, new std::shared_ptr<PendingCall>(call));
    co_await wait;
    co_return std::move(call->result);
}

} // namespace

struct SecretServiceKeychain::State {
    QString libraryFile;
    const Library *library = nullptr;
    // Made with the library; cancelled when the keychain goes, which ends every call in flight.
    Library::Cancellable *cancellable = nullptr;
    bool closed = false;

    ~State()
    {
        if (cancellable)
            library->objectUnref(cancellable);
    }

    void throwIfClosed() const
    {
        if (closed)
            throw Cancelled();
    }
};

namespace {

using State = SecretServiceKeychain::State;

// The library for a call, loaded by the first; nullptr when it cannot be loaded, or when no
// answer of it could ever arrive.
QCoro::Task<const Library *> libraryFor(std::shared_ptr<State> state)
{
    if (!glibMainContextRuns())
        co_return nullptr;
    if (!state->library) {
        QCoro::Task<const Library *> loading = Library::load(state->libraryFile);
        const Library *const library = co_await std::move(loading);
        state->throwIfClosed();
        if (library && !state->library) {
            state->library = library;
            state->cancellable = library->cancellableNew();
        }
    }
    co_return state->library;
}

QCoro::Task<KeychainCopyResult> lookup(std::shared_ptr<State> state, QString service, QString account)
{
    QCoro::Task<const Library *> loading = libraryFor(state);
    const Library *const library = co_await std::move(loading);
    if (!library)
        co_return KeychainCopyResult {KeychainStatus::failure, {}};
    const ItemAttributes attributes(*library, service, account);
    QCoro::Task<ResultPointer> calling = finished(*library, [&](Library::ReadyCallback done, void *data) {
        library->serviceLookup(nullptr, itemSchema(), attributes.table(), state->cancellable, done, data);
    });
    const ResultPointer result = co_await std::move(calling);
    Library::Error *error = nullptr;
    const Reference<Library::Value> value(
        library->serviceLookupFinish(nullptr, result.get(), &error), library->valueUnref);
    const ErrorPointer failure(*library, error);
    state->throwIfClosed();
    if (failure)
        co_return KeychainCopyResult {KeychainStatus::failure, {}};
    if (!value)
        co_return KeychainCopyResult {KeychainStatus::itemNotFound, {}};
    std::size_t length = 0;
    const char *bytes = library->valueGet(value.get(), &length);
    co_return KeychainCopyResult {KeychainStatus::success, QByteArray(bytes, qsizetype(length))};
}

QCoro::Task<KeychainStatus> store(std::shared_ptr<State> state, QString service, QString account, QByteArray data)
{
    // Only after a lookup, which has loaded the library.
    const Library &library = *state->library;
    const ItemAttributes attributes(library, service, account);
    // Binary-safe: the bytes go over as they are, not as text.
    const Reference<Library::Value> value(
        library.valueNew(data.constData(), data.size(), "application/octet-stream"), library.valueUnref);
    const QByteArray label = QString(service + u" ("_s + account + u')').toUtf8();
    QCoro::Task<ResultPointer> calling = finished(library, [&](Library::ReadyCallback done, void *callData) {
        library.serviceStore(nullptr, itemSchema(), attributes.table(), Library::defaultCollection, label.constData(),
            value.get(), state->cancellable, done, callData);
    });
    const ResultPointer result = co_await std::move(calling);
    Library::Error *error = nullptr;
    const bool stored = library.serviceStoreFinish(nullptr, result.get(), &error);
    const ErrorPointer failure(library, error);
    state->throwIfClosed();
    co_return stored && !failure ? KeychainStatus::success : KeychainStatus::failure;
}

QCoro::Task<KeychainStatus> clear(std::shared_ptr<State> state, QString service, QString account)
{
    QCoro::Task<const Library *> loading = libraryFor(state);
    const Library *const library = co_await std::move(loading);
    if (!library)
        co_return KeychainStatus::failure;
    const ItemAttributes attributes(*library, service, account);
    QCoro::Task<ResultPointer> calling = finished(*library, [&](Library::ReadyCallback done, void *data) {
        library->serviceClear(nullptr, itemSchema(), attributes.table(), state->cancellable, done, data);
    });
    const ResultPointer result = co_await std::move(calling);
    Library::Error *error = nullptr;
    const bool removed = library->serviceClearFinish(nullptr, result.get(), &error);
    const ErrorPointer failure(*library, error);
    state->throwIfClosed();
    if (failure)
        co_return KeychainStatus::failure;
    co_return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(QString libraryFile)
    : m_state(std::make_shared<State>())
{
    m_state->libraryFile = std::move(libraryFile);
}

SecretServiceKeychain::~SecretServiceKeychain()
{
    m_state->closed = true;
    if (m_state->cancellable)
        m_state->library->cancellableCancel(m_state->cancellable);
}

QCoro::Task<KeychainCopyResult> SecretServiceKeychain::copyItem(QString service, QString account)
{
    return lookup(m_state, std::move(service), std::move(account));
}

QCoro::Task<KeychainStatus> SecretServiceKeychain::updateItem(QString service, QString account, QByteArray data)
{
    const std::shared_ptr<State> state = m_state;
    // Storing would create a missing item; an update must not. The item's turn, held by the
    // caller, keeps every other call on it from running between the look-up and the store.
    // Tasks are made apart from their co_await: g++ 12 mishandles temporaries across it.
    QCoro::Task<KeychainCopyResult> looking = lookup(state, service, account);
    const KeychainStatus existing = (co_await std::move(looking)).status;
    if (existing != KeychainStatus::success)
        co_return existing;
    QCoro::Task<KeychainStatus> storing = store(state, std::move(service), std::move(account), std::move(data));
    co_return co_await std::move(storing);
}

QCoro::Task<KeychainStatus> SecretServiceKeychain::addItem(QString service, QString account, QByteArray data)
{
    const std::shared_ptr<State> state = m_state;
    // Storing would silently replace an existing item; an add must not (the turn, as above).
    QCoro::Task<KeychainCopyResult> looking = lookup(state, service, account);
    if ((co_await std::move(looking)).status != KeychainStatus::itemNotFound)
        co_return KeychainStatus::failure;
    QCoro::Task<KeychainStatus> storing = store(state, std::move(service), std::move(account), std::move(data));
    co_return co_await std::move(storing);
}

QCoro::Task<KeychainStatus> SecretServiceKeychain::removeItem(QString service, QString account)
{
    return clear(m_state, std::move(service), std::move(account));
}

QCoro::Task<std::optional<QString>> SecretServiceKeychain::unavailableReason(QString libraryFile)
{
    if (!glibMainContextRuns())
        co_return noGLibReason;
    QCoro::Task<const Library *> loading = Library::load(std::move(libraryFile));
    const Library *const library = co_await std::move(loading);
    if (!library)
        co_return noServiceReason;
    QCoro::Task<ResultPointer> calling = finished(*library, [library](Library::ReadyCallback done, void *data) {
        library->serviceGet(Library::serviceOpenSession, nullptr, done, data);
    });
    const ResultPointer result = co_await std::move(calling);
    Library::Error *error = nullptr;
    const Reference<Library::Object> service(library->serviceGetFinish(result.get(), &error), library->objectUnref);
    const ErrorPointer failure(*library, error);
    if (failure)
        co_return QString::fromUtf8(failure->message);
    if (!service)
        co_return noServiceReason;
    co_return std::nullopt;
}

} // namespace veltrane
