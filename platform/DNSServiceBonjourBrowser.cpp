/*
 * Turns the DNS-SD library's C callbacks into browse and resolve operations that report through
 * posted handlers. An operation owns a shared state; the library gets that state's raw pointer as
 * its context, while queued work holds a weak one, so destroying the operation ends its callbacks
 * and voids what is still queued. A browse counts the reports for a service and posts a copy of
 * its list after a batch. A resolution goes from the service to its host and port, then to the
 * host's addresses, and ends once: with addresses, an error or the time limit.
 */
#include "platform/DNSServiceBonjourBrowser.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <dns_sd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace veltrane {

namespace {

// One service reference and the notifier that feeds it; the notifier goes first, since
// deallocating the reference closes its socket.
class ServiceReference {
public:
    ServiceReference() = default;
    // A copy would deallocate the same reference a second time.
    ServiceReference(const ServiceReference &) = delete;
    ServiceReference &operator=(const ServiceReference &) = delete;
    ~ServiceReference() { reset(); }

    // The library writes the new reference here. The caller must then call watch() on success or
    // forget() on failure, so that reset() does not deallocate a reference that was never made.
    DNSServiceRef *out() { return &m_ref; }
    // After a call that failed to make the reference.
    void forget() { m_ref = nullptr; }

    // Watches the reference's socket; `ready` runs the library's callbacks.
    void watch()
    {
        m_notifier = std::make_unique<QSocketNotifier>(DNSServiceRefSockFD(m_ref), QSocketNotifier::Read);
        // The captured reference stays valid for as long as the notifier exists, because reset()
        // destroys the notifier first.
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
            [ref = m_ref] { DNSServiceProcessResult(ref); });
    }

    void reset()
    {
        m_notifier.reset();
        if (m_ref)
            DNSServiceRefDeallocate(m_ref);
        // Cleared so that a second reset(), such as the destructor's, does nothing.
        m_ref = nullptr;
    }

private:
    DNSServiceRef m_ref = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Posts `work` to the main thread's event loop.
template <typename Work> void post(Work work)
{
    // Queued even when called on the main thread, so `work` starts only after the current library
    // callback has returned.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

QString serviceKey(const BonjourService &service)
{
    // The line breaks keep the parts apart: without them "ab" with "c" and "a" with "bc" would
    // give the same key.
    return service.name + u'\n' + service.type + u'\n' + service.domain;
}

struct BrowseState : std::enable_shared_from_this<BrowseState> {
    ServiceReference reference;
    BonjourBrowser::ResultsHandler handler;
    // In the order first reported; the same service seen on several interfaces counts once.
    QList<BonjourService> results;
    // Adds minus removals for each serviceKey(); an entry that falls to zero is erased.
    std::map<QString, int> instances;

    void reply(DNSServiceFlags flags, DNSServiceErrorType error, const char *name, const char *type, const char *domain)
    {
        if (error != kDNSServiceErr_NoError)
            return;
        const BonjourService service {QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain)};
        const QString key = serviceKey(service);
        if (flags & kDNSServiceFlagsAdd) {
            // A service reported on two interfaces counts to 2 but is listed at the first add
            // only. The first removal leaves 1 and the list as it is; the second reaches 0 and
            // takes the service off. A removal without an entry is ignored, so no count goes below
            // zero.
            if (instances[key]++ == 0)
                results.append(service);
        } else if (const auto found = instances.find(key); found != instances.end() && --found->second == 0) {
            instances.erase(found);
            results.removeOne(service);
        }
        // More replies are already waiting: the handler gets one list for the whole batch, not one
        // for each service in it.
        if (flags & kDNSServiceFlagsMoreComing)
            return;
        // `results` is copied now, so replies that arrive before the handler runs do not alter
        // this list.
        post([weak = weak_from_this(), snapshot = results] {
            if (const auto state = weak.lock()) {
                const auto call = state->handler; // the handler may end this browse
                call(snapshot);
            }
        });
    }
};

void DNSSD_API browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char *name,
    const char *type, const char *domain, void *context)
{
    static_cast<BrowseState *>(context)->reply(flags, error, name, type, domain);
}

struct ResolveState : std::enable_shared_from_this<ResolveState> {
    BonjourService service;
    BonjourBrowser::ResolutionHandler handler;
    CancellationSource limit;
    ServiceReference resolving;
    ServiceReference queryA;
    ServiceReference queryAAAA;
    BonjourResolution resolution;
    // The interface the service was resolved on: the address queries are limited to it, and
    // link-local IPv6 addresses take it as their scope.
    uint32_t interfaceIndex = 0;
    bool answeredA = false;
    bool answeredAAAA = false;
    // Set when the end is posted, not when it runs, so replies in between leave `resolution`
    // unchanged.
    bool finished = false;

    // Ends the sleep in expireAfter() early when the operation goes before its limit.
    ~ResolveState() { limit.cancel(); }

    // Ends the resolution once, from the event loop: every reference goes, then the handler.
    void finish(bool resolved)
    {
        if (finished)
            return;
        finished = true;
        // Held weakly: if the operation is destroyed before this runs, its handler is not called.
        post([weak = weak_from_this(), resolved] {
            const auto state = weak.lock();
            if (!state)
                return;
            state->limit.cancel();
            state->resolving.reset();
            state->queryA.reset();
            state->queryAAAA.reset();
            const auto call = state->handler; // the handler may destroy this operation
            call(resolved ? std::optional<BonjourResolution>(state->resolution) : std::nullopt);
        });
    }

    void takeService(DNSServiceErrorType error, uint32_t index, const char *hostTarget, uint16_t networkPort)
    {
        if (finished)
            return;
        if (error != kDNSServiceErr_NoError || !hostTarget) {
            finish(false);
            return;
        }
        resolution.hostName = QString::fromUtf8(hostTarget);
        // The port arrives in network byte order: 8080 is the bytes 1F 90, which a little-endian
        // machine would read as 36895 without ntohs.
        resolution.port = ntohs(networkPort);
        interfaceIndex = index;
        // The next step runs outside this callback: its reference is deallocated there.
        post([weak = weak_from_this()] {
            // The time limit may have ended the resolution while this step was queued.
            if (const auto state = weak.lock(); state && !state->finished)
                state->queryAddresses();
        });
    }

    void queryAddresses();

    // Collects answers until they suffice. An AAAA answer alone keeps the wait going, since
    // answeredA is still false. An A answer with an address ends it at once; an A answer without
    // one ends it when AAAA has answered too, successfully if that gave an address.
    void takeAddress(DNSServiceFlags flags, DNSServiceErrorType error, uint16_t type, uint16_t length, const void *data)
    {
        if (finished)
            return;
        (type == kDNSServiceType_A ? answeredA : answeredAAAA) = true;
        // An error still counts as an answer for its type, so a host without one kind of address
        // does not hold up the other.
        if (error == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd))
            addAddress(type, length, data);
        if (flags & kDNSServiceFlagsMoreComing)
            return;
        // An IPv4 address is what a target prefers; without one, wait for it until the limit.
        if ((answeredA && hasIPv4()) || (answeredA && answeredAAAA))
            finish(!resolution.addresses.isEmpty());
    }

    bool hasIPv4() const
    {
        // Numeric IPv6 text has a colon in it, IPv4 text does not.
        return std::any_of(resolution.addresses.begin(), resolution.addresses.end(),
            [](const QString &address) { return !address.contains(u':'); });
    }

    void addAddress(uint16_t type, uint16_t length, const void *data)
    {
        sockaddr_storage storage {};
        socklen_t size = 0;
        // The length must match exactly, as memcpy below reads that many bytes from the record.
        if (type == kDNSServiceType_A && length == 4) {
            auto *address = reinterpret_cast<sockaddr_in *>(&storage);
            address->sin_family = AF_INET;
            std::memcpy(&address->sin_addr, data, 4);
            size = sizeof(sockaddr_in);
        } else if (type == kDNSServiceType_AAAA && length == 16) {
            auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
            address->sin6_family = AF_INET6;
            std::memcpy(&address->sin6_addr, data, 16);
            // A link-local address means nothing without its interface; with the scope set,
            // getnameinfo adds it to the text after a percent sign.
            if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr))
                address->sin6_scope_id = interfaceIndex;
            size = sizeof(sockaddr_in6);
        } else {
            return;
        }
        char text[NI_MAXHOST];
        // NI_NUMERICHOST only formats the address, without a name lookup that could block the main
        // thread.
        if (getnameinfo(reinterpret_cast<sockaddr *>(&storage), size, text, sizeof text, nullptr, 0, NI_NUMERICHOST)
            != 0)
            return;
        const QString rendered = QString::fromLatin1(text);
        if (!resolution.addresses.contains(rendered))
            resolution.addresses.append(rendered);
    }

    // At the limit: the addresses found so far, when there are any.
    void expire()
    {
        if (!finished)
            finish(!resolution.addresses.isEmpty());
    }
};

void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType error,
    const char *, const char *hostTarget, uint16_t port, uint16_t, const unsigned char *, void *context)
{
    static_cast<ResolveState *>(context)->takeService(error, interfaceIndex, hostTarget, port);
}

void DNSSD_API addressReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char *,
    uint16_t type, uint16_t, uint16_t length, const void *data, uint32_t, void *context)
{
    static_cast<ResolveState *>(context)->takeAddress(flags, error, type, length, data);
}

void ResolveState::queryAddresses()
{
    resolving.reset();
    const QByteArray host = resolution.hostName.toUtf8();
    for (auto [reference, type] :
        {std::pair {&queryA, kDNSServiceType_A}, std::pair {&queryAAAA, kDNSServiceType_AAAA}}) {
        if (DNSServiceQueryRecord(
                reference->out(), 0, interfaceIndex, host.constData(), type, kDNSServiceClass_IN, addressReply, this)
            != kDNSServiceErr_NoError) {
            reference->forget();
            // When the second query fails, the first is already being watched; finish() resets
            // both.
            finish(false);
            return;
        }
        reference->watch();
    }
}

// Token and weak pointer are taken by value, since the coroutine outlives the call that started
// it. The weak pointer keeps the sleep from holding a destroyed operation's state alive.
QCoro::Task<void> expireAfter(Clock &clock, Duration limit, CancellationToken token, std::weak_ptr<ResolveState> weak)
{
    try {
        co_await clock.sleep(limit, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (const auto state = weak.lock())
        state->expire();
}

template <typename State> class Operation final : public BonjourOperation {
public:
    explicit Operation(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

private:
    // The one lasting strong reference to the state; queued work locks it just while it runs.
    std::shared_ptr<State> m_state;
};

} // namespace

DNSServiceBonjourBrowser::DNSServiceBonjourBrowser(Clock &clock)
    : m_clock(clock)
{
}

std::unique_ptr<BonjourOperation> DNSServiceBonjourBrowser::browse(
    const QString &type, const QString &domain, ResultsHandler handler)
{
    auto state = std::make_shared<BrowseState>();
    state->handler = std::move(handler);
    if (DNSServiceBrowse(state->reference.out(), 0, kDNSServiceInterfaceIndexAny, type.toUtf8().constData(),
            domain.toUtf8().constData(), browseReply, state.get())
        == kDNSServiceErr_NoError)
        state->reference.watch();
    else
        state->reference.forget();
    // If the browse could not start, the caller still gets an operation, but its handler is not
    // called.
    return std::make_unique<Operation<BrowseState>>(std::move(state));
}

std::unique_ptr<BonjourOperation> DNSServiceBonjourBrowser::resolve(
    const BonjourService &service, Duration limit, ResolutionHandler handler)
{
    auto state = std::make_shared<ResolveState>();
    state->service = service;
    state->handler = std::move(handler);
    if (DNSServiceResolve(state->resolving.out(), 0, kDNSServiceInterfaceIndexAny, service.name.toUtf8().constData(),
            service.type.toUtf8().constData(), service.domain.toUtf8().constData(), resolveReply, state.get())
        != kDNSServiceErr_NoError) {
        state->resolving.forget();
        // finish() posts its work, so even an immediate failure reaches the handler after the
        // caller has received the operation.
        state->finish(false);
    } else {
        state->resolving.watch();
        // The task is not awaited: a QCoro task starts at once and runs on without its handle.
        expireAfter(m_clock, limit, state->limit.token(), state);
    }
    return std::make_unique<Operation<ResolveState>>(std::move(state));
}

} // namespace veltrane
