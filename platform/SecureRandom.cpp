/*
 * Gathers random bytes from the kernel, all `count` of them or nullopt.
 */
#include "platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>

namespace veltrane {

std::optional<QByteArray> secureRandomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(bytes.data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        // A call may give fewer than asked: after 256 of 300, the next asks for 44.
        filled += got;
    }
    return bytes;
}

} // namespace veltrane
