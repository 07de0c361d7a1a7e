#pragma once
// GetTickCount: milliseconds from a monotonic clock, as a 32-bit counter that wraps
// after about 49.7 days, as on Windows. Code that measures time-outs with it must
// subtract as unsigned 32-bit values.
//
// Tests can replace the clock with a manual one (thread-safe, any thread).

#include <cstdint>

#include "platform/base/WinTypes.h"

DWORD GetTickCount();
uint64_t GetTickCount64();

// Milliseconds from the same monotonic clock, which the manual test clock never replaces:
// for pacing that waits with real timers (a frozen clock would never let it go on).
int64_t SteadyMilliseconds();

// Test clock: while set, both functions return the manual value.
void SetManualTickCount(uint64_t milliseconds);
void AdvanceManualTickCount(uint64_t milliseconds);
void UseSystemTickCount();

// Restores the system clock when it goes out of scope.
class ScopedManualTickCount {
 public:
  explicit ScopedManualTickCount(uint64_t start) { SetManualTickCount(start); }
  ~ScopedManualTickCount() { UseSystemTickCount(); }
  ScopedManualTickCount(const ScopedManualTickCount&) = delete;
  ScopedManualTickCount& operator=(const ScopedManualTickCount&) = delete;
  void Advance(uint64_t milliseconds) { AdvanceManualTickCount(milliseconds); }
};
