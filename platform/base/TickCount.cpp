/*
 * Reads the steady clock in milliseconds, or a manual value while g_manual is set.
 */
#include "platform/base/TickCount.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<bool> g_manual{false};
std::atomic<uint64_t> g_manualValue{0};

}  // namespace

int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return static_cast<int64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t GetTickCount64() {
  if (g_manual.load(std::memory_order_acquire))
    return g_manualValue.load(std::memory_order_acquire);
  return static_cast<uint64_t>(SteadyMilliseconds());
}

// Keeps the low 32 bits: 4294967301 becomes 5.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void SetManualTickCount(uint64_t milliseconds) {
  // The value is stored before the flag, so a reader that sees the flag also sees this value.
  g_manualValue.store(milliseconds, std::memory_order_release);
  g_manual.store(true, std::memory_order_release);
}

// Moves only the stored value; it does not switch the manual clock on.
void AdvanceManualTickCount(uint64_t milliseconds) {
  g_manualValue.fetch_add(milliseconds, std::memory_order_acq_rel);
}

void UseSystemTickCount() { g_manual.store(false, std::memory_order_release); }
