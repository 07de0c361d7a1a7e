/*
 * Checks thread ids, the life of threads made by StartThread, and the tick clocks. The id tests
 * compare what a thread sees of itself with what its creator was given. The clock tests use
 * ScopedManualTickCount to replace the time that GetTickCount and GetTickCount64 report, while
 * SteadyMilliseconds must keep following real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Pump.h"
#include "platform/base/Thread.h"
#include "platform/base/TickCount.h"

namespace {

TEST(GetCurrentThreadId, StablePerThreadDistinctAndNeverReused) {
  const DWORD ui = GetCurrentThreadId();
  EXPECT_NE(ui, 0u);
  EXPECT_EQ(GetCurrentThreadId(), ui);
  // Starts with this thread's id, so an insert fails if a new thread repeats it or the id of a
  // thread that has already ended.
  std::set<DWORD> seen{ui};
  for (int i = 0; i < 20; ++i) {
    DWORD inThread = 0;
    std::thread t([&] { inThread = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(inThread, 0u);
    EXPECT_TRUE(seen.insert(inThread).second) << "id " << inThread << " reused";
  }
}

TEST(StartThread, IdGivenBeforeBodyRunsAndAliveUntilItEnds) {
  std::atomic<DWORD> seenInside{0};
  std::atomic<bool> leave{false};
  DWORD id = 0;
  ASSERT_TRUE(StartThread(
      [&] {
        seenInside = GetCurrentThreadId();
        while (!leave) std::this_thread::yield();
      },
      &id));
  // The body may not have run yet, but the thread must already count as alive.
  EXPECT_TRUE(IsThreadAlive(id));
  ASSERT_TRUE(WaitUntil([&] { return seenInside.load() != 0; }));
  EXPECT_EQ(seenInside.load(), id);
  leave = true;
  ASSERT_TRUE(WaitUntil([&] { return !IsThreadAlive(id); }));
  EXPECT_FALSE(IsThreadAlive(0));
}

TEST(GetTickCount, SystemClockIsMonotonic) {
  uint64_t last = GetTickCount64();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = GetTickCount64();
    // Equal values are fine, since many reads fall within one millisecond.
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(GetTickCount, ManualClockWrapsAt32BitsAndDifferencesStayRight) {
  // The clock starts 16 ms before the 32-bit limit. Advancing by 0x20 gives 0x100000010, whose low
  // 32 bits are 0x10, and the unsigned subtraction 0x10 - 0xFFFFFFF0 still yields 0x20.
  ScopedManualTickCount clock(0xFFFFFFF0ull);
  const DWORD start = GetTickCount();
  EXPECT_EQ(start, 0xFFFFFFF0u);
  clock.Advance(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - start), 0x20u);
  EXPECT_EQ(GetTickCount64(), 0x100000010ull);
}

// Pacing that waits with real timers reads this clock: a manual clock set by a test must
// not stop it.
TEST(GetTickCount, SteadyMillisecondsGoOnUnderTheManualClock) {
  ScopedManualTickCount clock(1000);
  const int64_t start = SteadyMilliseconds();
  EXPECT_GT(start, 0);
  ASSERT_TRUE(WaitUntil([&] { return SteadyMilliseconds() > start; }, 5000))
      << "SteadyMilliseconds did not advance while the manual clock was set";
  // Real time has passed by now, yet the manual clock stands where it was set.
  EXPECT_EQ(GetTickCount64(), 1000u);
  int64_t last = SteadyMilliseconds();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = SteadyMilliseconds();
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(GetTickCount, ManualClockIsSeenByOtherThreads) {
  ScopedManualTickCount clock(1000);
  DWORD seen = 0;
  std::thread t([&] { seen = GetTickCount(); });
  t.join();
  EXPECT_EQ(seen, 1000u);
}

}  // namespace
