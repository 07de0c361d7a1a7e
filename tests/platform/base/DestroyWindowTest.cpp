/*
 * Destroys message windows from another thread, from inside their own procedure and by the end of
 * their thread, and checks which procedure calls may still run. In the cross-thread tests a
 * LoopThread owns the window and the test's thread destroys it, with atomics carrying the state
 * between the two. The order matters where a call must be running: the procedure reports that it
 * has begun, the test then raises a flag and calls DestroyWindow, and the procedure goes on once
 * it sees that thread blocked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LoopThread.h"
#include "Pump.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/MessageWnd.h"
#include "tests/support/ThreadState.h"

namespace {

constexpr UINT kMsg = WM_USER + 10;

TEST(DestroyWindow, FromOtherThreadWhileProcedureRuns_ReturnsAfterTheCall) {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  // Raised just before DestroyWindow, so that a pause of the test's thread in the earlier
  // WaitUntil is not taken for the wait inside DestroyWindow.
  std::atomic<bool> destroying{false};
  std::atomic<bool> blocked{false};
  const pid_t destroyer = CurrentTid();
  LoopThread owner([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != kMsg) return 0;
    entered = true;
    // Returns only once the destroyer waits in DestroyWindow.
    blocked = WaitUntilBlocked(destroyer, [&] { return destroying.load(); });
    finished = true;
    return 0;
  });
  ASSERT_TRUE(PostMessage(owner.hwnd(), kMsg, 0, 0));
  // Destroying before the procedure has begun would leave no running call to wait for.
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  destroying = true;
  ASSERT_TRUE(DestroyWindow(owner.hwnd()));
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(blocked.load()) << "DestroyWindow did not wait for the running call";
  EXPECT_FALSE(IsWindow(owner.hwnd()));
}

TEST(DestroyWindow, FromOtherThread_NoCallStartsAfterItReturns) {
  std::atomic<bool> destroyed{false};
  std::atomic<int> callsAfter{0};
  std::atomic<int> calls{0};
  LoopThread owner([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    if (destroyed) callsAfter++;
    calls++;
    return 0;
  });
  std::atomic<bool> stop{false};
  std::atomic<int> postsAfter{0};
  std::thread poster([&] {
    while (!stop) {
      // Read before the post, so a post that straddles the destroy is not counted as one made
      // after it.
      const bool after = destroyed;
      (void)PostMessage(owner.hwnd(), kMsg, 0, 0);
      if (after) postsAfter++;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return calls.load() > 100; }));
  ASSERT_TRUE(DestroyWindow(owner.hwnd()));
  destroyed = true;
  // The poster goes on for a good many posts after the window went.
  EXPECT_TRUE(WaitUntil([&] { return postsAfter.load() >= 1000; }))
      << "the poster made only " << postsAfter.load() << " posts after the destroy";
  stop = true;
  poster.join();
  // Ends the owner's thread before the count is read, so that a late call would have been counted.
  owner.Stop();
  EXPECT_EQ(callsAfter.load(), 0);
}

TEST(DestroyWindow, OwnerSendsToDestroyerWhileItWaits_NoDeadlock) {
  // The destroyer serves messages sent to its own windows while it waits.
  int servedOnUi = 0;
  HWND uiWindow = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kMsg) ++servedOnUi;
    return 7;
  });
  std::atomic<bool> entered{false};
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> destroying{false};
  const pid_t destroyer = CurrentTid();
  LoopThread owner([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != kMsg) return 0;
    entered = true;
    // Sends only once the destroyer waits in DestroyWindow.
    EXPECT_TRUE(WaitUntilBlocked(destroyer, [&] { return destroying.load(); }))
        << "DestroyWindow did not wait for the running call";
    // The owner waits here for an answer from the destroyer's thread, which itself waits for this
    // call to finish: unless that wait serves sent messages, neither can go on.
    answer = SendMessage(uiWindow, kMsg, 0, 0);
    return 0;
  });
  ASSERT_TRUE(PostMessage(owner.hwnd(), kMsg, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  destroying = true;
  ASSERT_TRUE(DestroyWindow(owner.hwnd()));
  EXPECT_EQ(servedOnUi, 1);
  EXPECT_EQ(answer.load(), 7);
  DestroyWindow(uiWindow);
}

TEST(DestroyWindow, FromInsideOwnProcedure_CallFinishesAndLaterMessagesDrop) {
  int calls = 0;
  bool stillRan = false;
  HWND hwnd = nullptr;
  hwnd = CreateMessageWindow([&](HWND self, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != kMsg) return 0;
    ++calls;
    // The running call is the caller's own here, so a wait for it to end would never finish.
    EXPECT_TRUE(DestroyWindow(self));
    EXPECT_FALSE(IsWindow(self));
    stillRan = true;  // the procedure's own state is still there
    return 0;
  });
  ASSERT_TRUE(PostMessage(hwnd, kMsg, 0, 0));
  // Queued before the first is handled, so it is still waiting when the window goes and must be
  // dropped.
  ASSERT_TRUE(PostMessage(hwnd, kMsg, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return calls >= 1; }));
  for (int i = 0; i < 10; ++i) PumpMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(stillRan);
}

TEST(DestroyWindow, ThreadEnds_ItsWindowsAreGone) {
  DWORD id = 0;
  std::atomic<HWND> hwnd{nullptr};
  ASSERT_TRUE(StartThread(
      [&] { hwnd = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }); },
      &id));
  ASSERT_TRUE(WaitUntil([&] { return !IsThreadAlive(id); }));
  // Rules out a window that was never created, for which the checks below would prove nothing.
  ASSERT_NE(hwnd.load(), nullptr);
  EXPECT_FALSE(IsWindow(hwnd.load()));
  EXPECT_FALSE(PostMessage(hwnd.load(), kMsg, 0, 0));
  EXPECT_EQ(SendMessage(hwnd.load(), kMsg, 0, 0), 0);
}

class CountingWnd : public MessageWnd {
 public:
  int calls = 0;

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM) override {
    if (msg == kMsg) ++calls;
    return static_cast<LRESULT>(wParam) * 2;
  }
};

TEST(MessageWnd, CreatePostSendDestroy) {
  CountingWnd wnd;
  ASSERT_TRUE(wnd.Create(u"CountingWnd"));
  EXPECT_FALSE(wnd.Create());
  EXPECT_EQ(FindWindow(u"CountingWnd"), wnd.GetSafeHwnd());
  EXPECT_EQ(wnd.SendMessage(kMsg, 21), 42);
  ASSERT_TRUE(wnd.PostMessage(kMsg));
  // Two calls: the send above counted one, the post makes the other.
  ASSERT_TRUE(PumpUntil([&] { return wnd.calls == 2; }));
  HWND old = wnd.GetSafeHwnd();
  EXPECT_TRUE(wnd.DestroyWindow());
  EXPECT_FALSE(IsWindow(old));
  EXPECT_FALSE(wnd.PostMessage(kMsg));
  EXPECT_EQ(FindWindow(u"CountingWnd"), nullptr);
}

}  // namespace
