#pragma once
// Runs the UI thread's messages until a condition holds. The limit only keeps a broken
// build from hanging; nothing here depends on timing.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/MessageLoop.h"

inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Pumps for a while, for checks that something does NOT happen.
inline void PumpFor(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
