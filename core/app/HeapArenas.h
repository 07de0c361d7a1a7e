#pragma once
// How the C library's allocator keeps the program's heap. Called first in main, before
// any thread starts.

#include <cstddef>

// The allocator otherwise gives each new thread an arena of its own, up to eight per
// core: the web engine's and the task threads' arenas each kept megabytes of freed
// memory that no other thread reused. Two arenas hold the same data in less. Blocks
// from 1 MiB up get mappings of their own, and an arena gives back what it has free at
// its end past 2 MiB.
void LimitHeapArenas();

inline constexpr size_t kHeapMmapThreshold = size_t{1} << 20;
inline constexpr size_t kHeapTrimThreshold = size_t{2} << 20;
