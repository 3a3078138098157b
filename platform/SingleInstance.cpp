/*
 * Settles which process holds the single-instance socket by trying two moves in turn: listen in
 * the folder and, if the place is taken, connect to its holder and write the message. A round in
 * which neither works out is repeated after a short blocking sleep until the deadline, while a
 * listen that fails outright ends the tries at once. The server that gets to listen passes to the
 * caller, who owns it from then on.
 */
#include "platform/SingleInstance.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltrane {

namespace {

// Between tries at a first instance that holds the lock but does not listen yet.
constexpr Duration retryInterval = std::chrono::milliseconds(50);

} // namespace

SingleInstanceStart startSingleInstance(
    const QString &folder, const QByteArray &message, Clock &clock, std::chrono::milliseconds patience)
{
    using Role = SingleInstanceStart::Role;
    const Duration deadline = clock.continuousTime() + Duration(patience);
    for (;;) {
        auto server = std::make_unique<InstanceServer>(clock);
        switch (server->listen(folder)) {
        case InstanceServer::ListenResult::listening:
            return {Role::first, std::move(server)};
        case InstanceServer::ListenResult::failed:
            return {Role::unavailable, nullptr};
        case InstanceServer::ListenResult::taken:
            break;
        }
        if (sendToInstance(folder, message))
            return {Role::forwarded, nullptr};
        // Checked after a full round, so even a patience of zero gets one try at listening and one
        // at sending.
        if (clock.continuousTime() >= deadline)
            return {Role::unavailable, nullptr};
        clock.sleepBlocking(retryInterval);
    }
}

bool sendToInstance(const QString &folder, QByteArrayView message)
{
    const QByteArray path = QFile::encodeName(InstanceServer::socketPath(folder));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating NUL, which the zeroed address supplies: with a
    // 108-byte sun_path, 107 bytes pass and 108 are refused.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), path.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    QByteArray line = message.toByteArray();
    line += '\n';
    qsizetype written = 0;
    // A stream socket may take only part of the line, so each send goes on after the bytes already
    // written.
    while (written < line.size()) {
        const ssize_t n = ::send(fd, line.constData() + written, line.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    return written == line.size();
}

} // namespace veltrane
