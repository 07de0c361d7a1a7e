#include "session/records/BulkPages.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace {

constexpr size_t kSmallPage = size_t{4} << 10;
constexpr size_t kHugePage = size_t{2} << 20;

std::atomic<size_t> mapped{0};

size_t WholePages(size_t bytes) { return (bytes + kSmallPage - 1) & ~(kSmallPage - 1); }

// The thread's kept temporary pages (TakeBulkScratch) and its open scopes.
struct Scratch {
  void* at = nullptr;
  size_t bytes = 0;
  int scopes = 0;

  void Release() {
    if (at) UnmapBulkPages(at, bytes);
    at = nullptr;
    bytes = 0;
  }
  ~Scratch() { Release(); }
};
thread_local Scratch scratch;

}  // namespace

void* MapBulkPages(size_t bytes) {
  bytes = WholePages(bytes);
  if (bytes == 0) bytes = kSmallPage;
  // Mapped with a huge page's room to spare, then cut to an aligned start, so each
  // whole 2 MiB of it can be one huge page.
  const size_t span = bytes + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + span;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  void* at = reinterpret_cast<void*>(aligned);
  // Advice only: without huge pages the mapping is used as it is.
  madvise(at, bytes, MADV_HUGEPAGE);
  mapped += bytes;
  return at;
}

void UnmapBulkPages(void* at, size_t bytes) {
  if (!at) return;
  bytes = WholePages(bytes);
  if (bytes == 0) bytes = kSmallPage;
  munmap(at, bytes);
  mapped -= bytes;
}

size_t BulkPagesMapped() { return mapped.load(); }

void* TakeBulkScratch(size_t bytes) {
  bytes = WholePages(bytes);
  if (!scratch.at || scratch.bytes < bytes) return nullptr;
  // Given back later with the size asked for: the rest goes now.
  if (scratch.bytes > bytes) UnmapBulkPages(static_cast<unsigned char*>(scratch.at) + bytes, scratch.bytes - bytes);
  void* at = scratch.at;
  scratch.at = nullptr;
  scratch.bytes = 0;
  return at;
}

BulkScratchScope::BulkScratchScope() { ++scratch.scopes; }

BulkScratchScope::~BulkScratchScope() {
  if (--scratch.scopes == 0) scratch.Release();
}

void KeepBulkScratch(void* at, size_t bytes) {
  if (!at) return;
  bytes = WholePages(bytes);
  if (scratch.scopes == 0 || (scratch.at && scratch.bytes >= bytes)) {
    UnmapBulkPages(at, bytes);
    return;
  }
  if (scratch.at) UnmapBulkPages(scratch.at, scratch.bytes);
  scratch.at = at;
  scratch.bytes = bytes;
}
