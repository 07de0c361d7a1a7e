#pragma once
// Runs the calling thread's messages until a condition holds. The time limit only
// keeps a broken build from hanging; no test depends on how fast things happen.

#include <QCoreApplication>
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

// Waits (without pumping) for a condition another thread makes true.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}
