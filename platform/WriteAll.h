#pragma once

#include <QByteArrayView>

namespace veltrane {

// Writes all of `bytes` to the descriptor, going on after EINTR and after short writes. Returns
// 0, or the errno of the write that failed (EAGAIN on a full non-blocking descriptor). Any thread.
int writeAll(int fd, QByteArrayView bytes);

} // namespace veltrane
