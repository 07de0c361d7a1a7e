#include "core/app/HeapArenas.h"

#include <malloc.h>

void LimitHeapArenas() {
  mallopt(M_ARENA_MAX, 2);
  // Fixed, the allocator no longer raises them to the size of each large block freed
  // (up to 32 and 64 MB): a thread's arena then kept that much freed at its end, which
  // malloc_trim does not reach in any arena but the main one.
  mallopt(M_MMAP_THRESHOLD, kHeapMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
}
