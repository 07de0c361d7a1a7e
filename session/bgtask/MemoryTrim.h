#pragma once
// The process's resident memory and its trim. Any thread.

#include <cstdint>
#include <functional>

// A process larger than this (not equal) gives its free memory back.
inline constexpr uint64_t kTrimThresholdBytes = 200ull * 1024 * 1024;

// Resident set size in bytes from /proc/self/statm (/proc/self/status as a fallback);
// 0 when neither can be read.
uint64_t ReadResidentBytes();

// Returns every free page of the allocator's heaps to the system.
void TrimProcessMemory();

// What the periodic trim reads and does; tests replace both.
struct MemoryProbe {
  std::function<uint64_t()> residentBytes = ReadResidentBytes;
  std::function<void()> trim = TrimProcessMemory;
};

// Trims when the resident size is above kTrimThresholdBytes; true when it did.
bool TrimWhenLarge(const MemoryProbe& probe);
