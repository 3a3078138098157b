#pragma once

#include <unistd.h>

#include <vector>

namespace veltrane::testing {

// Takes every free file descriptor of the process until released, so that nothing can open a
// socket or accept a connection meanwhile.
class AllDescriptorsTaken {
public:
    AllDescriptorsTaken()
    {
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
            m_taken.push_back(fd);
    }
    ~AllDescriptorsTaken() { release(); }
    AllDescriptorsTaken(const AllDescriptorsTaken &) = delete;
    AllDescriptorsTaken &operator=(const AllDescriptorsTaken &) = delete;

    void release()
    {
        for (int fd : m_taken)
            ::close(fd);
        m_taken.clear();
    }

private:
    std::vector<int> m_taken;
};

} // namespace veltrane::testing
