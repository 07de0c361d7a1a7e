/*
 * Checks window timers: restarting, killing, merging of missed ticks, ids, and what makes SetTimer
 * fail. TimerWindow creates a window whose WM_TIMER handler appends the id and arrival time to a
 * TickLog. Ticks are delivered only while the thread pumps, so tests sleep to miss ticks and pump
 * for a fixed time to show that none arrive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Pump.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/ModalLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct TickLog {
  std::vector<std::pair<UINT_PTR, Clock::time_point>> ticks;
};

// The handler refers to log, which must therefore outlive the window. onTick runs after the tick
// is recorded, so a tick that kills its own timer is still counted.
HWND TimerWindow(TickLog& log, std::function<void(HWND, UINT_PTR)> onTick = nullptr) {
  return CreateMessageWindow([&log, onTick](HWND hwnd, UINT msg, WPARAM id, LPARAM l) -> LRESULT {
    if (msg != WM_TIMER) return 0;
    EXPECT_EQ(l, 0);
    log.ticks.emplace_back(id, Clock::now());
    if (onTick) onTick(hwnd, id);
    return 0;
  });
}

TEST(SetTimer, ExistingId_RestartsWithFullInterval) {
  TickLog log;
  HWND hwnd = TimerWindow(log);
  ASSERT_EQ(SetTimer(hwnd, 7, 120), 7u);
  std::this_thread::sleep_for(milliseconds(80));  // time must pass: most of the first interval
  const auto restarted = Clock::now();
  ASSERT_EQ(SetTimer(hwnd, 7, 120), 7u);
  ASSERT_TRUE(PumpUntil([&] { return !log.ticks.empty(); }));
  // Had the first start still counted, the tick would have come about 40 ms after the
  // restart.
  EXPECT_GE(log.ticks[0].second - restarted, milliseconds(119));
  EXPECT_EQ(log.ticks[0].first, 7u);
  DestroyWindow(hwnd);
}

TEST(SetTimer, KilledInsideItsTick_NoFurtherTicks) {
  TickLog log;
  HWND hwnd = TimerWindow(log, [](HWND self, UINT_PTR id) { EXPECT_TRUE(KillTimer(self, id)); });
  ASSERT_TRUE(SetTimer(hwnd, 3, 10));
  ASSERT_TRUE(PumpUntil([&] { return log.ticks.size() == 1; }));
  // Long enough for about ten more ticks if the timer were still running.
  const auto until = Clock::now() + milliseconds(100);
  while (Clock::now() < until) PumpMessages();
  EXPECT_EQ(log.ticks.size(), 1u);
  // The tick handler already removed the timer, so there is nothing left to kill.
  EXPECT_FALSE(KillTimer(hwnd, 3));
  DestroyWindow(hwnd);
}

TEST(SetTimer, BusyThread_MissedTicksCoalesce) {
  TickLog log;
  HWND hwnd = TimerWindow(log);
  ASSERT_TRUE(SetTimer(hwnd, 1, 10));
  std::this_thread::sleep_for(milliseconds(200));  // twenty intervals without a loop
  ASSERT_TRUE(PumpUntil([&] { return !log.ticks.empty(); }));
  for (int i = 0; i < 3; ++i) PumpMessages();
  // The missed intervals merge into one tick, and one more may fall due while the loop above
  // pumps.
  EXPECT_LE(log.ticks.size(), 2u);
  DestroyWindow(hwnd);
}

TEST(SetTimer, SeveralIdsOnOneWindow_EachTicksWithItsId) {
  TickLog log;
  HWND hwnd = TimerWindow(log);
  ASSERT_TRUE(SetTimer(hwnd, 20003, 10));
  ASSERT_TRUE(SetTimer(hwnd, 20004, 15));
  ASSERT_TRUE(PumpUntil([&] {
    bool a = false, b = false;
    // Any id other than 20003 sets b, which is why the ids are checked one by one afterwards.
    for (auto& t : log.ticks) (t.first == 20003 ? a : b) = true;
    return a && b;
  }));
  for (auto& t : log.ticks) EXPECT_TRUE(t.first == 20003 || t.first == 20004);
  DestroyWindow(hwnd);
}

TEST(SetTimer, FromAnotherThreadOrUnknownWindow_Fails) {
  TickLog log;
  HWND hwnd = TimerWindow(log);
  // Starts at 1 so that the 0 expected below must have come from SetTimer.
  UINT_PTR result = 1;
  std::thread other([&] { result = SetTimer(hwnd, 1, 10); });
  other.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(SetTimer(nullptr, 1, 10), 0u);
  DestroyWindow(hwnd);
  // The handle keeps its value after DestroyWindow but no longer names a window.
  EXPECT_EQ(SetTimer(hwnd, 1, 10), 0u);
}

TEST(SetTimer, WindowDestroyed_TimerStops) {
  int ticks = 0;
  HWND hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) ++ticks;
    return 0;
  });
  ASSERT_TRUE(SetTimer(hwnd, 1, 10));
  // The timer is not killed first: destroying the window alone has to stop it. The 60 ms of
  // pumping below would otherwise bring several ticks.
  DestroyWindow(hwnd);
  const auto until = Clock::now() + milliseconds(60);
  while (Clock::now() < until) PumpMessages();
  EXPECT_EQ(ticks, 0);
}

}  // namespace
