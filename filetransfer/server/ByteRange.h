#pragma once
// The byte range a peer asks for in its "Range" header. Pure function; any thread.

#include <cstdint>
#include <string>

struct ByteRange {
  bool Valid = false;  // false: answer 416
  int64_t First = 0;
  int64_t Last = -1;  // inclusive; -1 for an empty file

  int64_t Count() const { return Last - First + 1; }
  bool IsWhole(int64_t size) const { return First == 0 && Last == size - 1; }
};

// An empty header asks for the whole file. Only the first range of "bytes=" counts;
// a last byte beyond the end means the end; "-N" asks for the last N bytes. Anything
// else that cannot be served (another unit, no "-", no numbers, numbers that are not
// decimal or overflow, last before first, a first byte beyond the end of a non-empty
// file, an empty suffix) is invalid.
ByteRange ParseByteRange(const std::string& header, int64_t size);
