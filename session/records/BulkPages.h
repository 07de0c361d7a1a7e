#pragma once
// Memory for the bulk load of a large directory, taken from the system in mappings
// of its own, 2 MiB-aligned and advised for huge pages. Loading a hundred thousand
// members touches some 30 MB of new memory; at a fault a 4 KiB page that costs more
// than the work done in it (most of all in a virtual machine), at one fault a
// 2 MiB page it costs almost nothing. Where the system gives no huge pages these are
// plain mappings.
//
// Plain functions; any thread.

#include <cstddef>
#include <limits>
#include <new>

// Zeroed bytes (rounded up to whole 4 KiB pages); throws bad_alloc. Given back with
// UnmapBulkPages with the same size (or parts of it, page-aligned).
void* MapBulkPages(size_t bytes);
void UnmapBulkPages(void* at, size_t bytes);
// The bytes this process holds mapped so, for measuring beside the heap.
size_t BulkPagesMapped();

// While a scope is open on the thread, a temporary's bulk pages are kept for its
// next temporary, so a load's temporaries one after the other touch the same pages
// rather than fresh ones; they are given back when the scope closes.
class BulkScratchScope {
 public:
  BulkScratchScope();
  ~BulkScratchScope();
  BulkScratchScope(const BulkScratchScope&) = delete;
  BulkScratchScope& operator=(const BulkScratchScope&) = delete;
};
// Kept pages of at least that size (no zeroed bytes promised), or null.
void* TakeBulkScratch(size_t bytes);
// Keeps the pages (the larger of those given) inside a scope, gives them back outside.
void KeepBulkScratch(void* at, size_t bytes);

// For a temporary array of a bulk load: large arrays in bulk pages (rounded up to
// whole huge pages; inside a BulkScratchScope kept for the next such array), small
// ones on the heap.
template <class T>
struct BulkAllocator {
  using value_type = T;
  static constexpr size_t kMapFrom = size_t{1} << 20;

  BulkAllocator() = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    if (void* kept = TakeBulkScratch(Rounded(bytes))) return static_cast<T*>(kept);
    return static_cast<T*>(MapBulkPages(Rounded(bytes)));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) {
      ::operator delete(p, std::align_val_t{alignof(T)});
    } else {
      KeepBulkScratch(p, Rounded(bytes));
    }
  }
  template <class U>
  friend bool operator==(const BulkAllocator&, const BulkAllocator<U>&) {
    return true;
  }

 private:
  static size_t Rounded(size_t bytes) {
    constexpr size_t kHuge = size_t{2} << 20;
    return (bytes + kHuge - 1) & ~(kHuge - 1);
  }
};
