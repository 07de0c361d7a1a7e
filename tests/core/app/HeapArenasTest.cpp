// Threads started after LimitHeapArenas share the allocator's arenas: at most two exist
// (or as many as existed before, in a test program whose earlier threads made more), and
// what a thread frees goes back to the system.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

long ResidentKb() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  long size = 0, resident = 0;
  if (statm) {
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A large block freed first (a loaded file's copy, say) made the allocator keep as much
// freed at the end of every arena; a thread's arena is not trimmed by malloc_trim.
TEST(HeapArenasTest, ThreadsFreedMemory_GoesBackAfterALargeBlockWasFreed) {
  LimitHeapArenas();
  constexpr size_t kLarge = 24u << 20;
  char* large = static_cast<char*>(std::malloc(kLarge));
  ASSERT_NE(large, nullptr);
  std::memset(large, 1, kLarge);
  std::free(large);
  long held = 0;
  std::thread([&held] {
    std::vector<char*> blocks;
    for (int i = 0; i < 200; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(64u << 10)));
      std::memset(blocks.back(), 1, 64u << 10);
    }
    held = ResidentKb();
    for (char* block : blocks) std::free(block);
  }).join();
  malloc_trim(0);
  const long after = ResidentKb();
  // 12.5 MB were freed; at most the trim threshold may stay.
  EXPECT_LT(after, held - 8 * 1024)
      << "resident kB with the blocks " << held << ", after " << after;
}
#endif

}  // namespace
