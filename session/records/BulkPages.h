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

// For a temporary array of a bulk load: large arrays in bulk pages (rounded up to
// whole huge pages: they go again before the load ends), small ones on the heap.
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
    return static_cast<T*>(MapBulkPages(Rounded(bytes)));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) {
      ::operator delete(p, std::align_val_t{alignof(T)});
    } else {
      UnmapBulkPages(p, Rounded(bytes));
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
