// Threads started after LimitHeapArenas share the allocator's arenas: at most two exist
// (or as many as existed before, in a test program whose earlier threads made more).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/app/HeapArenas.h"

namespace {

int ArenaCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return -1;
  malloc_info(0, out);
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  int count = 0;
  for (size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++count;
  return count;
}

TEST(HeapArenasTest, ThreadsStartedAfterward_MakeNoArenaBeyondTwo) {
  LimitHeapArenas();
  const int before = ArenaCount();
  ASSERT_GT(before, 0);
  std::vector<std::thread> threads;
  std::vector<void*> blocks(16, nullptr);
  // Every thread allocates and then waits for all the others, so none has ended and
  // handed its arena on before the last one allocates.
  std::latch allocated(static_cast<std::ptrdiff_t>(blocks.size()));
  for (size_t i = 0; i < blocks.size(); ++i) {
    threads.emplace_back([&blocks, &allocated, i] {
      blocks[i] = std::malloc(4096 + i);
      allocated.arrive_and_wait();
    });
  }
  for (std::thread& t : threads) t.join();
  for (void* block : blocks) std::free(block);
  EXPECT_LE(ArenaCount(), std::max(before, 2));
}

}  // namespace
