#include "platform/MallocArenas.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <malloc.h>

using namespace veltrane;

namespace {

// The arenas malloc has made so far, from its own report (one <heap> element each).
int mallocArenaCount()
{
    char *text = nullptr;
    size_t size = 0;
    FILE *const stream = open_memstream(&text, &size);
    malloc_info(0, stream);
    std::fclose(stream);
    const int count = int(QByteArray(text, qsizetype(size)).count("<heap nr="));
    std::free(text);
    return count;
}

// Threads that allocate at the same time, each before any of them frees: without a limit each
// gets an arena of its own.
void allocateOnThreads(int count)
{
    std::barrier allAllocated(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&allAllocated] {
            void *const block = std::malloc(1000);
            allAllocated.arrive_and_wait();
            std::free(block);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

// Arenas only grow in number, and other tests of this executable start threads: the check runs in
// a fresh process of its own (the death test's threadsafe style starts the executable again).
TEST(MallocArenas, ThreadsStartedAfterTheLimitShareTheArenasItAllows)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer replaces malloc: there are no arenas to count";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            limitMallocArenas();
            allocateOnThreads(6);
            const int arenas = mallocArenaCount();
            std::fprintf(stderr, "arenas: %d\n", arenas);
            std::exit(arenas >= 1 && arenas <= mallocArenaLimit ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
