#pragma once

#include <QByteArray>

#include <optional>

namespace veltrane {

// `count` bytes from the kernel's cryptographically secure source (getrandom), or none when it
// fails. Waits, at most once after boot, until that source is seeded.
std::optional<QByteArray> secureRandomBytes(qsizetype count);

} // namespace veltrane
