#pragma once

#include <QtGlobal>

#include <chrono>

namespace veltrane::bench {

// CPU time and resident memory of a process and every process it started.
struct Usage {
    std::chrono::nanoseconds cpu {0};
    qint64 residentKiB = 0;
};

Usage usageOfTree(qint64 root);

} // namespace veltrane::bench
