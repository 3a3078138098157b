#pragma once

namespace veltrane {

// How many malloc arenas the process may have. glibc gives each new thread an arena of its own,
// up to eight per core; each keeps its own free and partly used pages resident. The program's
// threads (the pool's, Qt's and, with the overlay preview, Chromium's) allocate little, so they
// share one arena beside the main thread's.
inline constexpr int mallocArenaLimit = 2;

// Sets the limit for the whole process. It bounds only the arenas made afterwards: call it at the
// start of main(), before any thread.
void limitMallocArenas();

} // namespace veltrane
