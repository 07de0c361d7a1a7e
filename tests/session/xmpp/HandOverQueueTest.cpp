// The hand-over queue between the component's thread and the UI thread: order,
// one wake-up per burst, barriers, nested draining and records that never run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "session/xmpp/HandOverQueue.h"

namespace {

// The receiving side: wake-ups in the order they were posted, and what ran.
struct Receiver {
  std::mutex lock;
  std::vector<uint64_t> wakeUps;
  std::vector<int> ran;
  bool refuse = false;
  HandOverQueue* queue = nullptr;

  HandOverQueue::PostWakeUp Poster() {
    return [this](uint64_t batch) {
      std::lock_guard<std::mutex> guard(lock);
      if (refuse) return false;
      wakeUps.push_back(batch);
      return true;
    };
  }
  void Run(void* record) {
    int* n = static_cast<int*>(record);
    {
      std::lock_guard<std::mutex> guard(lock);
      ran.push_back(*n);
    }
    delete n;
  }
  HandOverQueue::Item ItemOf(int n) {
    return {Delegate<void*>(this, &Receiver::Run), new int(n),
            [](void* p) { delete static_cast<int*>(p); }};
  }
  // Runs the oldest wake-up not yet run; false when there is none.
  bool RunNextWakeUp(size_t& next) {
    uint64_t batch;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (next >= wakeUps.size()) return false;
      batch = wakeUps[next++];
    }
    queue->Drain(batch);
    return true;
  }
};

TEST(HandOverQueueTest, BurstFromAnotherThread_RunsInOrderWithOneWakeUp) {
  HandOverQueue queue;
  Receiver r;
  r.queue = &queue;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(queue.Push(r.ItemOf(i), r.Poster()));
  });
  producer.join();
  EXPECT_EQ(r.wakeUps.size(), 1u);
  size_t next = 0;
  while (r.RunNextWakeUp(next)) {
  }
  ASSERT_EQ(r.ran.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(r.ran[i], i);
}

TEST(HandOverQueueTest, ProducerAndReceiverTogether_EveryItemOnceInOrder) {
  HandOverQueue queue;
  Receiver r;
  r.queue = &queue;
  constexpr int kItems = 20000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      ASSERT_TRUE(queue.Push(r.ItemOf(i), r.Poster()));
      if (i % 97 == 0) queue.Barrier();
    }
    done = true;
  });
  size_t next = 0;
  while (!done || r.RunNextWakeUp(next)) r.RunNextWakeUp(next);
  producer.join();
  while (r.RunNextWakeUp(next)) {
  }
  ASSERT_EQ(r.ran.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(r.ran[i], i);
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(HandOverQueueTest, Barrier_LaterItemsWaitForAWakeUpAfterIt) {
  HandOverQueue queue;
  Receiver r;
  r.queue = &queue;
  ASSERT_TRUE(queue.Push(r.ItemOf(1), r.Poster()));
  queue.Barrier();  // a direct hand-over sits between 1 and 2
  ASSERT_TRUE(queue.Push(r.ItemOf(2), r.Poster()));
  ASSERT_EQ(r.wakeUps.size(), 2u);
  queue.Drain(r.wakeUps[0]);
  EXPECT_EQ(r.ran, std::vector<int>{1});
  queue.Drain(r.wakeUps[1]);
  EXPECT_EQ(r.ran, (std::vector<int>{1, 2}));
}

// A handler that runs a nested event loop: items after it, and items queued during
// it, run in that loop in order, as separately posted tasks would.
struct Nested {
  HandOverQueue queue;
  Receiver r;
  size_t next = 0;
  void First(void* record) {
    delete static_cast<int*>(record);
    r.ran.push_back(1);
    ASSERT_TRUE(queue.Push(r.ItemOf(3), r.Poster()));
    while (r.RunNextWakeUp(next)) {
    }
  }
};

TEST(HandOverQueueTest, NestedLoopInAHandler_RunsTheRestInOrder) {
  Nested n;
  n.r.queue = &n.queue;
  ASSERT_TRUE(
      n.queue.Push({Delegate<void*>(&n, &Nested::First), new int(1), nullptr}, n.r.Poster()));
  ASSERT_TRUE(n.queue.Push(n.r.ItemOf(2), n.r.Poster()));
  while (n.r.RunNextWakeUp(n.next)) {
  }
  EXPECT_EQ(n.r.ran, (std::vector<int>{1, 2, 3}));
}

TEST(HandOverQueueTest, RefusedWakeUpAndClear_RecordsAreTheCallersOrFreed) {
  HandOverQueue queue;
  Receiver r;
  r.queue = &queue;
  r.refuse = true;
  int* kept = new int(7);
  EXPECT_FALSE(queue.Push({Delegate<void*>(&r, &Receiver::Run), kept, nullptr}, r.Poster()));
  EXPECT_EQ(queue.Size(), 0u);
  delete kept;  // still the caller's
  r.refuse = false;
  ASSERT_TRUE(queue.Push(r.ItemOf(1), r.Poster()));
  ASSERT_TRUE(queue.Push(r.ItemOf(2), r.Poster()));
  queue.Clear();  // the receiving thread is gone: both freed, none run
  EXPECT_EQ(queue.Size(), 0u);
  size_t next = 0;
  while (r.RunNextWakeUp(next)) {
  }
  EXPECT_TRUE(r.ran.empty());
  // A push after the clear wakes the receiver again.
  ASSERT_TRUE(queue.Push(r.ItemOf(3), r.Poster()));
  while (r.RunNextWakeUp(next)) {
  }
  EXPECT_EQ(r.ran, std::vector<int>{3});
}

}  // namespace
