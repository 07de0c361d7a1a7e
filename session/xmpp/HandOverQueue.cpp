#include "session/xmpp/HandOverQueue.h"

bool HandOverQueue::Push(Item item, const PostWakeUp& post) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    const bool needWakeUp = !wakeUpPending_;
    // Posted under the lock: wake-ups reach the receiving thread in batch order.
    if (needWakeUp && !post(batch_)) return false;
    if (needWakeUp) wakeUpPending_ = true;
    items_.push_back({std::move(item), batch_});
  }
  queued_.notify_all();  // no system call while nobody waits
  return true;
}

void HandOverQueue::Barrier() {
  std::lock_guard<std::mutex> guard(lock_);
  if (items_.empty() && !wakeUpPending_) return;  // nothing could overtake it
  ++batch_;
  wakeUpPending_ = false;
}

void HandOverQueue::Drain(uint64_t batch) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Items queued from now on get a wake-up of their own (a nested loop takes them).
    if (batch == batch_) wakeUpPending_ = false;
  }
  for (;;) {
    Item item;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (items_.empty() || items_.front().batch > batch) return;
      item = std::move(items_.front().item);
      items_.pop_front();
    }
    item.run(item.record);
  }
}

void HandOverQueue::Clear() {
  std::deque<Entry> left;
  {
    std::lock_guard<std::mutex> guard(lock_);
    left.swap(items_);
    wakeUpPending_ = false;
    ++batch_;  // a wake-up still on its way finds nothing of its own
  }
  for (Entry& e : left)
    if (e.item.free) e.item.free(e.item.record);
}

bool HandOverQueue::WaitForSize(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  return queued_.wait_for(guard, limit, [&] { return items_.size() >= count; });
}

size_t HandOverQueue::Size() {
  std::lock_guard<std::mutex> guard(lock_);
  return items_.size();
}
