/*
 * Checks that a sent message is handled by the thread owning the window and that the handler's
 * result comes back to the sender. Windows owned by the test's own thread come from
 * CreateMessageWindow and need PumpUntil to handle posted messages, while LoopThread supplies an
 * owner on a second thread. The cases go from a direct call on the owning thread to calls across
 * threads, nested calls in both directions, several senders at once, and an owner that ends
 * without answering.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LoopThread.h"
#include "Pump.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/Thread.h"
#include "tests/support/ThreadState.h"

namespace {

constexpr UINT kSendMessageMsg = WM_USER + 20;

TEST(SendMessage, OwningThread_RunsDirectlyBeforeQueuedPosts) {
  std::vector<int> order;
  HWND hwnd = CreateMessageWindow([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg != kSendMessageMsg) return 0;
    order.push_back(static_cast<int>(w));
    return static_cast<LRESULT>(w) + 100;
  });
  ASSERT_TRUE(PostMessage(hwnd, kSendMessageMsg, 1, 0));
  // The post of 1 is still queued here, as nothing has pumped yet. The send calls the handler at
  // once with 2 and gets 2 + 100 = 102, so 2 is logged before 1.
  EXPECT_EQ(SendMessage(hwnd, kSendMessageMsg, 2, 0), 102);
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  DestroyWindow(hwnd);
}

TEST(SendMessage, OtherThread_RunsOnOwnerAndReturnsItsResult) {
  std::atomic<DWORD> ranOn{0};
  LoopThread owner([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg != kSendMessageMsg) return 0;
    ranOn = GetCurrentThreadId();
    return static_cast<LRESULT>(w) * 3;
  });
  EXPECT_EQ(SendMessage(owner.hwnd(), kSendMessageMsg, 14, 0), 42);
  EXPECT_EQ(ranOn.load(), owner.threadId());
  EXPECT_EQ(GetWindowThreadId(owner.hwnd()), owner.threadId());
}

TEST(SendMessage, TwoThreadsSendingToEachOther_NoDeadlock) {
  // Adds 1 to what it is sent. It can run only if this thread still handles incoming sends while
  // its own send below is waiting.
  HWND uiWindow = CreateMessageWindow([](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    return msg == kSendMessageMsg ? static_cast<LRESULT>(w) + 1 : 0;
  });
  LoopThread owner([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg != kSendMessageMsg) return 0;
    // Back to the UI thread, which is itself blocked sending to us.
    return SendMessage(uiWindow, kSendMessageMsg, w * 10, 0);
  });
  // The owner multiplies 4 by 10 and sends 40 back here, where 1 is added, so 41 proves that both
  // handlers ran.
  EXPECT_EQ(SendMessage(owner.hwnd(), kSendMessageMsg, 4, 0), 41);
  DestroyWindow(uiWindow);
}

TEST(SendMessage, ManySendersAtOnce_EachGetsItsOwnAnswer) {
  LoopThread owner([](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    return msg == kSendMessageMsg ? static_cast<LRESULT>(w) * 2 : 0;
  });
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < 500; ++i) {
        // Sender s uses s * 1000 to s * 1000 + 499, so no two sends share a value and an answer
        // delivered to the wrong sender is counted as wrong.
        const WPARAM w = static_cast<WPARAM>(s * 1000 + i);
        if (SendMessage(owner.hwnd(), kSendMessageMsg, w, 0) != static_cast<LRESULT>(w * 2)) wrong++;
      }
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SendMessage, UnknownWindowOrOwnerEndsWhileWaiting_ReturnsZero) {
  EXPECT_EQ(SendMessage(nullptr, kSendMessageMsg, 0, 0), 0);
  std::atomic<bool> entered{false};
  DWORD id = 0;
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<bool> leave{false};
  // A thread that owns a window but never handles its messages, then ends.
  ASSERT_TRUE(StartThread(
      [&] {
        // Answers 5, so the 0 expected below cannot have come from this handler.
        hwnd = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 5; });
        entered = true;
        while (!leave) std::this_thread::yield();
      },
      &id));
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  std::atomic<bool> sending{false};
  std::atomic<bool> blocked{false};
  // Read on this thread, before the ender starts, because the ender has to watch the sending
  // thread and not itself.
  const pid_t sender = CurrentTid();
  std::thread ender([&] {
    // Only once the sender waits in SendMessage.
    blocked = WaitUntilBlocked(sender, [&] { return sending.load(); });
    leave = true;
  });
  sending = true;
  EXPECT_EQ(SendMessage(hwnd.load(), kSendMessageMsg, 0, 0), 0);
  ender.join();
  EXPECT_TRUE(blocked.load()) << "SendMessage did not wait for the thread's end";
  // The thread's body refers to locals of this test, hence the wait for its end before they go out
  // of scope.
  WaitUntil([&] { return !IsThreadAlive(id); });
}

}  // namespace
