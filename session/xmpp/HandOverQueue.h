#pragma once
// Records handed from one thread to another, run there in the order they were
// handed over, with one posted wake-up for however many arrive before the receiving
// thread gets to them (a burst of stanzas costs one wake-up, not one each).
//
// Each item runs on its own as before: the receiving thread takes them one at a
// time, so a handler that runs a nested event loop lets the items after it run in
// that loop, in order, as separately posted tasks would. A hand-over that bypasses
// the queue (a direct call to the component) is a barrier: items queued after it
// wait for a wake-up posted after it, so they cannot overtake it.
//
// Threads: Push and Barrier from any thread; Drain on the receiving thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "core/module/Delegate.h"

class HandOverQueue {
 public:
  struct Item {
    Delegate<void*> run;  // the record's handler
    void* record = nullptr;
    void (*free)(void*) = nullptr;  // frees a record that never runs
  };
  // Posts one wake-up to the receiving thread, which then calls Drain(batch);
  // false when the post was refused.
  using PostWakeUp = std::function<bool(uint64_t batch)>;

  HandOverQueue() = default;
  ~HandOverQueue() { Clear(); }
  HandOverQueue(const HandOverQueue&) = delete;
  HandOverQueue& operator=(const HandOverQueue&) = delete;

  // Queues the item; false (nothing queued, the record still the caller's) when a
  // needed wake-up could not be posted.
  bool Push(Item item, const PostWakeUp& post);
  void Barrier();
  // Runs the items queued up to the wake-up of `batch`, one at a time, in order.
  void Drain(uint64_t batch);
  // Frees every record still queued (the receiving thread is gone).
  void Clear();
  size_t Size();
  // Waits until at least `count` items are queued, at most `limit`; whether they are.
  // For a thread that must not run its events meanwhile (tests holding the receiver).
  bool WaitForSize(size_t count, std::chrono::milliseconds limit);

 private:
  struct Entry {
    Item item;
    uint64_t batch = 0;
  };
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<Entry> items_;
  uint64_t batch_ = 0;          // the batch items are queued under now
  bool wakeUpPending_ = false;  // a wake-up for batch_ is posted and has not started
};
