#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>

namespace veltrane {

// The part of libsecret's C API (and of the GLib, GObject and GIO calls it comes with) that the
// keychain uses, loaded the first time the keychain is used instead of at process start: the
// library pulls in GIO, GObject and their own dependencies, which would otherwise all be mapped
// and bound before the first window. The declarations are ours and name only what is called;
// the layouts are the libraries' stable C ABI.
struct SecretServiceLibrary {
    // Opaque to us; only passed back to the library.
    struct HashTable;
    struct Cancellable;
    struct AsyncResult;
    struct Value;
    struct Object;

    struct Error {
        std::uint32_t domain;
        int code;
        char *message;
    };

    struct SchemaAttribute {
        const char *name;
        int type;
    };
    // An item schema, as the library reads it.
    struct Schema {
        const char *name;
        int flags;
        SchemaAttribute attributes[32];
        int reserved;
        void *reserved1;
        void *reserved2;
        void *reserved3;
        void *reserved4;
        void *reserved5;
        void *reserved6;
        void *reserved7;
    };
    static constexpr int schemaNone = 0;
    static constexpr int attributeString = 0;
    static constexpr int serviceOpenSession = 1 << 1;
    static constexpr const char *defaultCollection = "default";

    using ReadyCallback = void (*)(Object *source, AsyncResult *result, void *data);
    using HashFunction = unsigned (*)(const void *);
    using EqualFunction = int (*)(const void *, const void *);

    // GLib, GObject, GIO.
    HashTable *(*hashTableNew)(HashFunction, EqualFunction);
    int (*hashTableInsert)(HashTable *, void *key, void *value);
    void (*hashTableUnref)(HashTable *);
    HashFunction stringHash;
    EqualFunction stringEqual;
    void (*errorFree)(Error *);
    void *(*objectRef)(void *);
    void (*objectUnref)(void *);
    Cancellable *(*cancellableNew)();
    void (*cancellableCancel)(Cancellable *);
    int (*cancellableIsCancelled)(Cancellable *);

    // libsecret.
    void (*serviceGet)(int flags, Cancellable *, ReadyCallback, void *data);
    Object *(*serviceGetFinish)(AsyncResult *, Error **);
    void (*serviceLookup)(
        Object *service, const Schema *, HashTable *attributes, Cancellable *, ReadyCallback, void *data);
    Value *(*serviceLookupFinish)(Object *service, AsyncResult *, Error **);
    void (*serviceStore)(Object *service, const Schema *, HashTable *attributes, const char *collection,
        const char *label, Value *, Cancellable *, ReadyCallback, void *data);
    int (*serviceStoreFinish)(Object *service, AsyncResult *, Error **);
    void (*serviceClear)(
        Object *service, const Schema *, HashTable *attributes, Cancellable *, ReadyCallback, void *data);
    int (*serviceClearFinish)(Object *service, AsyncResult *, Error **);
    Value *(*valueNew)(const char *secret, std::ptrdiff_t length, const char *contentType);
    const char *(*valueGet)(Value *, std::size_t *length);
    void (*valueUnref)(void *);

    // The library's file as the system's loader finds it.
    static inline const QString defaultFile = QStringLiteral("libsecret-1.so.0");

    // The loaded library, or nullptr when it (or one of the calls above) cannot be found: the
    // keychain then fails the way it does when no Secret Service answers. The file is opened on a
    // worker thread the first time it is asked for, so the main thread never waits on the
    // system's loader; later calls answer at once. Kept loaded for the process's lifetime. Main
    // thread only.
    static QCoro::Task<const SecretServiceLibrary *> load(QString file = defaultFile);
};

} // namespace veltrane
