/*
 * Stands between D-Bus clients and a unix-socket bus, copying bytes both ways on its own thread.
 * The constructor picks the bus address apart, listens on a socket in a temporary folder and
 * starts the thread; each accepted client then gets its own connection to the bus. Holding only
 * stores a deadline, which the thread compares with the clock on every turn, so the main thread
 * and the relay share nothing but atomics once the thread runs. The session-wide instance has to
 * be made before anything in the process connects to the session bus, because it works by
 * replacing the address in the environment.
 */
#include "tests/support/HeldBusRelay.h"

#include "platform/SecretServiceKeychain.h"
#include "tests/support/RunCoroutine.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace veltrane::testing {

namespace {

// A D-Bus address value with its %XX escapes undone.
QByteArray unescaped(const QString &value)
{
    return QByteArray::fromPercentEncoding(value.toUtf8());
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connectTo(const QByteArray &path, bool abstract)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a null byte, which the zeroed structure already provides, so
    // the name is copied in one byte later.
    const std::size_t offset = abstract ? 1 : 0;
    // Using >= keeps a byte free for the null that ends a filesystem path.
    if (path.size() + offset >= sizeof(address.sun_path)) {
        close(fd);
        return -1;
    }
    std::memcpy(address.sun_path + offset, path.constData(), std::size_t(path.size()));
    // Every byte within the length counts as part of an abstract name, so the length must stop at
    // its last character: a 10-character name gives the offset of sun_path plus 1 plus 10. Passing
    // the whole structure would name another socket.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + std::size_t(path.size()));
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies what `from` has to `to`; false when either end is closed.
bool relay(int from, int to)
{
    char buffer[65536];
    const ssize_t count = read(from, buffer, sizeof buffer);
    if (count <= 0)
        return false;
    // A stream socket may accept fewer bytes than offered, so the rest is offered again until the
    // whole chunk has gone through.
    for (ssize_t written = 0; written < count;) {
        const ssize_t step = write(to, buffer + written, std::size_t(count - written));
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
}

} // namespace

// Each early return leaves m_listener at -1, which is how isRunning() reports that there is no
// relay.
HeldBusRelay::HeldBusRelay(const QString &busAddress)
{
    // The first unix transport of the address, e.g. "unix:path=/tmp/dbus-X,guid=...".
    for (const QString &transport : busAddress.split(u';')) {
        if (!transport.startsWith(u"unix:"))
            continue;
        // Skips the 5 characters of "unix:", leaving pairs such as "path=/tmp/dbus-X" and
        // "guid=..."; keys other than path and abstract are ignored.
        for (const QString &pair : transport.mid(5).split(u',')) {
            if (pair.startsWith(u"path=")) {
                m_busPath = unescaped(pair.mid(5));
            } else if (pair.startsWith(u"abstract=")) {
                m_busPath = unescaped(pair.mid(9));
                m_busAbstract = true;
            }
        }
        if (!m_busPath.isEmpty())
            break;
    }
    if (m_busPath.isEmpty() || !m_folder.isValid())
        return;
    const QByteArray path = m_folder.filePath(QStringLiteral("bus")).toUtf8();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || std::size_t(path.size()) >= sizeof(address.sun_path)) {
        if (fd >= 0)
            close(fd);
        return;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    // Set only after bind and listen succeeded, and before the thread starts, since run() polls
    // this descriptor.
    m_listener = fd;
    m_thread = std::thread([this] { run(); });
}

HeldBusRelay::~HeldBusRelay()
{
    // The thread sees the flag within about 10 ms, its poll time-out. It must be joined before the
    // listener is closed, because it still polls and accepts on it.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        close(m_listener);
}

QString HeldBusRelay::address() const
{
    return QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("bus"));
}

void HeldBusRelay::hold(std::chrono::milliseconds duration)
{
    // Replaces any earlier deadline, so a second, shorter hold ends the first one sooner.
    m_heldUntil = (std::chrono::steady_clock::now() + duration).time_since_epoch().count();
}

HeldBusRelay *HeldBusRelay::sessionBus()
{
    // The initializer runs once, so the bus address is read before the variable is overwritten and
    // the relay never connects to itself. A relay that failed to start is still returned, with the
    // environment untouched, so that sessionKeyring() can tell it from a missing bus.
    static HeldBusRelay *const relay = []() -> HeldBusRelay * {
        const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (bus.isEmpty() || qEnvironmentVariable("VELTRANE_TEST_KEYRING") == QStringLiteral("0"))
            return nullptr;
        // Lives as long as the process: libsecret's connection goes through it from now on.
        auto *made = new HeldBusRelay(bus);
        if (made->isRunning())
            qputenv("DBUS_SESSION_BUS_ADDRESS", made->address().toUtf8());
        return made;
    }();
    return relay;
}

HeldBusRelay *HeldBusRelay::sessionKeyring(QString &whyNot)
{
    HeldBusRelay *const relay = sessionBus();
    if (!relay) {
        whyNot = QStringLiteral("No session bus with a keyring");
        return nullptr;
    }
    if (!relay->isRunning()) {
        ADD_FAILURE() << "The relay could not stand in front of the session bus";
        whyNot = QStringLiteral("No relay");
        return nullptr;
    }
    // This query goes through the relay, as the environment already names it.
    if (const std::optional<QString> reason = runCoroutine(SecretServiceKeychain::unavailableReason())) {
        whyNot = QStringLiteral("No Secret Service is reachable: ") + *reason;
        return nullptr;
    }
    return relay;
}

void HeldBusRelay::expectMainThreadRunsWhileHeld(std::chrono::milliseconds duration, const std::function<void()> &step)
{
    using namespace std::chrono_literals;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(50ms);
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start();
    // The hold begins before the step, so the answers to its requests fall inside the held time.
    hold(duration);
    QElapsedTimer elapsed;
    elapsed.start();
    step();
    // The answers did wait for the relay, and the main thread ran all the while: a blocked
    // thread fires a missed timer once when it wakes.
    EXPECT_GE(elapsed.elapsed(), duration.count() - 100);
    // A third of the possible ticks is enough, to allow for a busy machine: 600 ms gives 12
    // intervals, so at least 4 ticks.
    EXPECT_GE(ticks, int(duration / 50ms) / 3);
}

void HeldBusRelay::run()
{
    struct Link {
        int client;
        int bus;
    };
    std::vector<Link> links;
    while (!m_stopping) {
        const bool held = std::chrono::steady_clock::now().time_since_epoch().count() < m_heldUntil;
        std::vector<pollfd> watched {{m_listener, POLLIN, 0}};
        for (const Link &link : links) {
            watched.push_back({link.client, POLLIN, 0});
            // While held, what the bus sends waits in its socket.
            watched.push_back({link.bus, short(held ? 0 : POLLIN), 0});
        }
        // The 10 ms time-out bounds how late the loop notices a stop or the end of a hold, neither
        // of which wakes poll.
        if (poll(watched.data(), nfds_t(watched.size()), 10) <= 0)
            continue;
        std::vector<Link> open;
        for (std::size_t i = 0; i < links.size(); ++i) {
            // Entry 0 is the listener, so link i has its client at 1 + 2i and its bus at 2 + 2i:
            // link 1 uses entries 3 and 4.
            const pollfd &client = watched[1 + 2 * i];
            const pollfd &bus = watched[2 + 2 * i];
            bool alive = true;
            // Any event counts, not just POLLIN: a hang-up makes the read fail or return 0, which
            // ends the link.
            if (client.revents)
                alive = relay(links[i].client, links[i].bus);
            if (alive && bus.revents)
                alive = relay(links[i].bus, links[i].client);
            if (alive) {
                open.push_back(links[i]);
            } else {
                close(links[i].client);
                close(links[i].bus);
            }
        }
        // New links join only after the loop above, since they have no entries in this turn's poll
        // array.
        if (watched[0].revents & POLLIN) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int bus = client >= 0 ? connectTo(m_busPath, m_busAbstract) : -1;
            if (bus >= 0)
                open.push_back({client, bus});
            else if (client >= 0)
                close(client);
        }
        links = std::move(open);
    }
    for (const Link &link : links) {
        close(link.client);
        close(link.bus);
    }
}

} // namespace veltrane::testing
