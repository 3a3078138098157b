/*
 * Hands the arena limit to glibc through mallopt's M_ARENA_MAX setting.
 */
#include "platform/MallocArenas.h"

#include <malloc.h>

namespace veltrane {

void limitMallocArenas()
{
    mallopt(M_ARENA_MAX, mallocArenaLimit);
}

} // namespace veltrane
