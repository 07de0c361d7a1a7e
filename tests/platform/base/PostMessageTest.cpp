/*
 * Exercises message posting between threads: arrival order, no handling inside the posting call,
 * and who frees a heap payload when a message is refused or its window goes away. Windows made on
 * the test's own thread run their procedure only when the test pumps, so plain variables are
 * enough there. Windows of a LoopThread run beside the test, so results come back through atomics
 * that the test polls with WaitUntil.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LoopThread.h"
#include "Pump.h"
#include "platform/base/MessageWindow.h"
#include "platform/base/Thread.h"
#include "tests/support/ThreadState.h"

namespace {

constexpr UINT kPostMessageMsg = WM_USER + 1;

struct Payload {
  int value = 0;
};

TEST(PostMessage, ManySenders_EachSendersMessagesArriveInOrder) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 20000;
  std::vector<int> lastSeen(kSenders, -1);  // receiver thread only
  std::atomic<int> received{0};
  std::atomic<int> outOfOrder{0};
  LoopThread receiver([&](HWND, UINT msg, WPARAM sender, LPARAM seq) -> LRESULT {
    if (msg != kPostMessageMsg) return 0;
    // Each sender counts from 0, so the start value -1 makes 0 the first expected number. A gap
    // counts once: after 4, a 6 is out of order, but the 7 behind it is not.
    if (seq != lastSeen[sender] + 1) outOfOrder++;
    lastSeen[sender] = static_cast<int>(seq);
    // Raised last, so once the test sees 80000 here, outOfOrder is final too.
    received++;
    return 0;
  });
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i)
        if (!PostMessage(receiver.hwnd(), kPostMessageMsg, s, i)) refused++;
    });
  }
  // Joined before the ASSERT below, which may return early: destroying a thread that is still
  // joinable ends the process.
  for (auto& t : senders) t.join();
  ASSERT_TRUE(WaitUntil([&] { return received.load() == kSenders * kPerSender; }));
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(outOfOrder.load(), 0);
}

TEST(PostMessage, OneSenderTwoWindowsOfOneThread_HandledInPostingOrder) {
  // FIFO holds per target thread, across that thread's windows.
  std::vector<std::pair<int, LPARAM>> seen;  // UI thread only
  HWND a = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg == kPostMessageMsg) seen.emplace_back(0, l);
    return 0;
  });
  HWND b = CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg == kPostMessageMsg) seen.emplace_back(1, l);
    return 0;
  });
  std::thread sender([&] {
    // Multiples of 3 go to b and the rest to a: 0 to b, 1 and 2 to a, 3 to b.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(PostMessage(i % 3 ? a : b, kPostMessageMsg, 0, i));
  });
  // All 1000 messages are queued before the first is handled, so the order seen is the queue's
  // own.
  sender.join();
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1000; }));
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(seen[i].first, i % 3 ? 0 : 1);
    EXPECT_EQ(seen[i].second, i);
  }
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(PostMessage, FromOwningThread_NeverRunsInline) {
  int calls = 0;
  HWND hwnd = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    ++calls;
    return 0;
  });
  ASSERT_TRUE(PostMessage(hwnd, kPostMessageMsg, 0, 0));
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
  DestroyWindow(hwnd);
}

TEST(PostMessage, DestroyedOrUnknownWindow_FailsAndLeavesPayloadToCaller) {
  int calls = 0;
  HWND hwnd = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    ++calls;
    return 0;
  });
  ASSERT_TRUE(DestroyWindow(hwnd));
  auto payload = std::make_unique<Payload>();
  payload->value = 42;
  // Static, so the lambda can use it without a capture. It outlives a repeated run of the test,
  // hence the reset.
  static std::atomic<int> drops{0};
  drops = 0;
  auto onDrop = [](UINT, WPARAM, LPARAM) { drops++; };
  EXPECT_FALSE(PostMessage(hwnd, kPostMessageMsg, 0, reinterpret_cast<LPARAM>(payload.get()), onDrop));
  EXPECT_FALSE(PostMessage(nullptr, kPostMessageMsg, 0, 0));
  EXPECT_FALSE(PostMessage(reinterpret_cast<HWND>(0x12345), kPostMessageMsg, 0, 0));
  // Gives a wrongly queued message the chance to run and show up in calls.
  PumpMessages();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(drops.load(), 0);  // refused, not dropped: the caller frees it
  EXPECT_EQ(payload->value, 42);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(DestroyWindow(hwnd));
}

TEST(PostMessage, HandlesAreNeverReused) {
  HWND first = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  DestroyWindow(first);
  for (int i = 0; i < 200; ++i) {
    HWND next = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    EXPECT_NE(next, first);
    DestroyWindow(next);
  }
  // The old handle must still be refused after 200 later windows; otherwise a late post could
  // reach a stranger's window.
  EXPECT_FALSE(PostMessage(first, kPostMessageMsg, 0, 0));
}

// Heap payloads of messages accepted but never handled are handed to the drop function.
std::atomic<int> g_dropped{0};
void FreePayload(UINT, WPARAM, LPARAM l) {
  delete reinterpret_cast<Payload*>(l);
  g_dropped++;
}

TEST(PostMessage, WindowDestroyedBeforeHandling_DropFunctionFreesEachPayloadOnce) {
  g_dropped = 0;
  int calls = 0;
  HWND hwnd = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM l) -> LRESULT {
    ++calls;
    // The procedure frees as well, so each payload must reach either it or FreePayload, never
    // both.
    delete reinterpret_cast<Payload*>(l);
    return 0;
  });
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(PostMessage(hwnd, kPostMessageMsg, 0, reinterpret_cast<LPARAM>(new Payload), FreePayload));
  DestroyWindow(hwnd);
  PumpMessages();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(g_dropped.load(), 3);
}

TEST(PostMessage, WindowOfBusyThreadDestroyedFromElsewhere_QueuedPayloadsDroppedOnItsThread) {
  g_dropped = 0;
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<int> handled{0};
  constexpr UINT kBlock = WM_USER + 2;
  LoopThread owner([&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg == kBlock) {
      entered = true;
      while (!release) std::this_thread::yield();
      return 0;
    }
    handled++;
    delete reinterpret_cast<Payload*>(l);
    return 0;
  });
  // Posted first, so the five payloads queue up behind a call that does not return until release
  // is set.
  ASSERT_TRUE(PostMessage(owner.hwnd(), kBlock, 0, 0));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(PostMessage(owner.hwnd(), kPostMessageMsg, 0, reinterpret_cast<LPARAM>(new Payload),
                            [](UINT, WPARAM, LPARAM l) {
                              delete reinterpret_cast<Payload*>(l);
                              g_dropped++;
                            }));
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  std::atomic<bool> destroying{false};
  std::atomic<bool> blocked{false};
  // Taken here because inside the releaser it would name the wrong thread.
  const pid_t destroyer = CurrentTid();
  std::thread releaser([&] {
    // Only once the destroyer waits in DestroyWindow.
    blocked = WaitUntilBlocked(destroyer, [&] { return destroying.load(); });
    // Set whatever the wait returned: a false result then fails the check below instead of leaving
    // the owner spinning.
    release = true;
  });
  // The owner is inside its procedure: this returns once that call has.
  destroying = true;
  ASSERT_TRUE(DestroyWindow(owner.hwnd()));
  EXPECT_TRUE(release.load());
  releaser.join();
  EXPECT_TRUE(blocked.load()) << "DestroyWindow did not wait for the running call";
  owner.Stop();
  // The blocking message returns before the increment, so any count here would be a payload
  // handled after the destroy.
  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(g_dropped.load(), 5);
}

}  // namespace
