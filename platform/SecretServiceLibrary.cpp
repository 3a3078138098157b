#include "platform/SecretServiceLibrary.h"

#include "platform/WaitPoint.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
#include <QTimer>

#include <dlfcn.h>

#include <map>
#include <memory>
#include <vector>

namespace veltrane {

namespace {

template <typename Function> bool resolve(void *handle, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

// Opens the library and finds every call; nullptr when any is missing. Any thread.
std::shared_ptr<const SecretServiceLibrary> open(const QByteArray &file)
{
    void *const handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    auto library = std::make_unique<SecretServiceLibrary>();
    // dlsym on the handle also searches what the library depends on: GLib, GObject and GIO.
    const bool complete = resolve(handle, "g_hash_table_new", library->hashTableNew)
        && resolve(handle, "g_hash_table_insert", library->hashTableInsert)
        && resolve(handle, "g_hash_table_unref", library->hashTableUnref)
        && resolve(handle, "g_str_hash", library->stringHash) && resolve(handle, "g_str_equal", library->stringEqual)
        && resolve(handle, "g_error_free", library->errorFree) && resolve(handle, "g_object_ref", library->objectRef)
        && resolve(handle, "g_object_unref", library->objectUnref)
        && resolve(handle, "g_cancellable_new", library->cancellableNew)
        && resolve(handle, "g_cancellable_cancel", library->cancellableCancel)
        && resolve(handle, "g_cancellable_is_cancelled", library->cancellableIsCancelled)
        && resolve(handle, "secret_service_get", library->serviceGet)
        && resolve(handle, "secret_service_get_finish", library->serviceGetFinish)
        && resolve(handle, "secret_service_lookup", library->serviceLookup)
        && resolve(handle, "secret_service_lookup_finish", library->serviceLookupFinish)
        && resolve(handle, "secret_service_store", library->serviceStore)
        && resolve(handle, "secret_service_store_finish", library->serviceStoreFinish)
        && resolve(handle, "secret_service_clear", library->serviceClear)
        && resolve(handle, "secret_service_clear_finish", library->serviceClearFinish)
        && resolve(handle, "secret_value_new", library->valueNew)
        && resolve(handle, "secret_value_get", library->valueGet)
        && resolve(handle, "secret_value_unref", library->valueUnref);
    if (!complete) {
        dlclose(handle);
        return nullptr;
    }
    // The handle stays open for the process's lifetime.
    return library;
}

// One file's load: started once, then its answer for every later caller.
struct Loading {
    bool done = false;
    std::shared_ptr<const SecretServiceLibrary> library;
    std::vector<Waker> waiters;
};

// Main thread only; entries are never removed, so references to them stay valid.
std::map<QString, Loading> &loadings()
{
    static std::map<QString, Loading> all;
    return all;
}

// Main thread: the load of `file` is done; its waiters resume.
void finish(const QString &file, std::shared_ptr<const SecretServiceLibrary> library)
{
    Loading &loading = loadings()[file];
    loading.library = std::move(library);
    loading.done = true;
    for (const Waker &waker : std::exchange(loading.waiters, {}))
        waker.wake();
}

// A pool thread opens the file; the answer goes back to the main thread from the event loop, so
// the waiters resume outside any signal.
void openOnWorker(const QString &file, QCoreApplication *application)
{
    QThreadPool::globalInstance()->start([file, application] {
        std::shared_ptr<const SecretServiceLibrary> library = open(QFile::encodeName(file));
        QMetaObject::invokeMethod(
            application, [file, library = std::move(library)] { finish(file, library); }, Qt::QueuedConnection);
    });
}

void start(const QString &file, Loading &loading)
{
    QCoreApplication *const application = QCoreApplication::instance();
    if (!application) {
        loading.library = open(QFile::encodeName(file));
        loading.done = true;
        return;
    }
    // Started from the event loop, not from the caller: while the worker holds the system's
    // loader (GIO's set-up runs inside it), any library the main thread opens waits for it, and
    // the first window opens plugins of its own.
    QTimer::singleShot(0, application, [file, application] { openOnWorker(file, application); });
}

} // namespace

QCoro::Task<const SecretServiceLibrary *> SecretServiceLibrary::load(QString file)
{
    const auto [found, isNew] = loadings().try_emplace(file);
    Loading &loading = found->second;
    if (isNew)
        start(file, loading);
    if (!loading.done) {
        WaitPoint wait;
        loading.waiters.push_back(wait.waker());
        co_await wait;
    }
    co_return loading.library.get();
}

} // namespace veltrane
