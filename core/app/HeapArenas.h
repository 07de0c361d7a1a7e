#pragma once
// How the C library's allocator keeps the program's heap. Called first in main, before
// any thread starts.

// The allocator otherwise gives each new thread an arena of its own, up to eight per
// core: the web engine's and the task threads' arenas each kept megabytes of freed
// memory that no other thread reused. Two arenas hold the same data in less.
void LimitHeapArenas();
