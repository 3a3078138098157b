/*
 * Loops over POSIX write until every byte is out or an error ends it.
 */
#include "platform/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace veltrane {

int writeAll(int fd, QByteArrayView bytes)
{
    const char *next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // Zero sets no errno, and retrying could loop forever.
        if (written == 0)
            return EIO;
        next += written;
        left -= written;
    }
    return 0;
}

} // namespace veltrane
