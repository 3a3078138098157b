/*
 * Decides whether a URL's host lies on the local network, looking up ".local" names to judge the
 * addresses behind them. The blocking lookup runs on a pool thread, which posts its outcome to the
 * main thread; there it is stored in a shared PendingResolution and the waiting coroutine is
 * woken. The coroutine then rethrows the resolver's error or returns its addresses, which
 * requirePrivateNetworkHost checks one by one.
 */
#include "model/LocalNetworkGuard.h"

#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"
#include "model/TimedWait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <memory>
#include <optional>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// One resolution's meeting point. Only the main thread reads or writes its fields; the pool
// thread merely carries a reference and hands it back to the main thread, so the last reference
// (and with it the Waker) always ends on the main thread.
struct PendingResolution {
    Waker waker;
    std::optional<QStringList> addresses;
    std::exception_ptr error;
};

} // namespace

QStringList resolveWithSystem(const QString &host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *answer = nullptr;
    const int status = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &answer);
    // unique_ptr skips its deleter for a null pointer, so a failed lookup never calls
    // freeaddrinfo.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(answer, &::freeaddrinfo);
    if (status != 0 || !answer)
        throw SharedTimerError(SharedTimerError::connection);

    QStringList addresses;
    for (const addrinfo *entry = answer; entry; entry = entry->ai_next) {
        if (!entry->ai_addr)
            continue;
        char text[1025];
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.append(QString::fromUtf8(text));
    }
    return addresses;
}

QCoro::Task<QStringList> resolveNumericAddresses(QString host, CancellationToken token, AddressResolution resolution)
{
    token.throwIfCancelled();
    // An answer that does not come in time fails the wait with connection.
    TimedWait wait(resolution.clock, resolution.timeout, token);
    // Shared because the wait can end by time-out or cancellation while the resolver still runs; a
    // late answer then still has somewhere to go after the coroutine is gone.
    auto pending = std::make_shared<PendingResolution>();
    pending->waker = wait.waker();

    // The lambda is mutable so that it can move its reference onward; a const capture would be
    // copied, and the copy left here could be the last one, released on the pool thread.
    QThreadPool::globalInstance()->start([resolver = resolution.resolver, host, pending]() mutable {
        std::optional<QStringList> addresses;
        std::exception_ptr error;
        try {
            addresses = resolver(host);
        } catch (...) {
            // An exception must not leave a pool job, so it travels as a value and is rethrown
            // after the wait.
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [pending = std::move(pending), addresses = std::move(addresses), error] {
                // Both results are stored before the wake, so the resumed coroutine finds them
                // complete.
                pending->addresses = addresses;
                pending->error = error;
                pending->waker.wake();
            },
            Qt::QueuedConnection);
    });

    co_await wait;

    if (pending->error)
        std::rethrow_exception(pending->error);
    co_return pending->addresses.value_or(QStringList());
}

QCoro::Task<void> requirePrivateNetworkHost(URL url, CancellationToken token, AddressResolution resolution)
{
    const QString host = cleanedHost(url.host());
    if (url.host().isEmpty() || !isPrivateNetworkHost(host))
        throw SharedTimerError(SharedTimerError::address);
    if (!host.endsWith(u".local"))
        co_return;

    const QStringList addresses = co_await resolveNumericAddresses(host, std::move(token), std::move(resolution));
    if (addresses.isEmpty())
        throw SharedTimerError(SharedTimerError::address);
    for (const QString &address : addresses) {
        if (address.endsWith(u".local") || !isPrivateNetworkHost(address))
            throw SharedTimerError(SharedTimerError::address);
    }
}

} // namespace veltrane
