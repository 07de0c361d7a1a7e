/*
 * Runs jobs up to a limit: Add fills a free slot or queues the id, and Finish frees a slot and
 * fires OnStart for the front of the queue.
 */
#include "core/containers/LimitedQueue.h"

#include <algorithm>

bool LimitedQueue::Add(const CString& id) {
  if (static_cast<int>(running_.size()) < limit_) {
    running_.insert(id);
    return true;
  }
  waiting_.push_back(id);
  return false;
}

void LimitedQueue::Finish(const CString& id) {
  if (running_.erase(id) == 0) return;
  while (!waiting_.empty() && static_cast<int>(running_.size()) < limit_) {
    const CString next = waiting_.front();
    waiting_.pop_front();
    // Recorded as running before the fire, so a handler that calls back sees the slot taken.
    running_.insert(next);
    OnStart.Fire(&next);
  }
}

bool LimitedQueue::Contains(const CString& id) const {
  return IsRunning(id) || std::find(waiting_.begin(), waiting_.end(), id) != waiting_.end();
}

void LimitedQueue::Remove(const CString& id) {
  const auto it = std::find(waiting_.begin(), waiting_.end(), id);
  if (it != waiting_.end()) waiting_.erase(it);
}
