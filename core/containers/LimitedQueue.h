#pragma once
// Lets at most a fixed number of jobs (file transfers) run at once and starts
// the waiting ones in arrival order. Owned by the UI thread; no locks.

#include <deque>
#include <set>

#include "core/module/Signal.h"
#include "platform/base/CString.h"

class LimitedQueue {
 public:
  static constexpr int kDefaultLimit = 5;

  explicit LimitedQueue(int limit = kDefaultLimit) : limit_(limit) {}

  // Fired with the id of every job moved from waiting to running; the
  // subscriber starts that job. The pointer is valid only during the fire.
  Signal<const CString*> OnStart;

  // True when the id may run now (the caller starts its job); false when it
  // waits for a running one to finish (the caller must not start it).
  bool Add(const CString& id);

  // Ends a running id and lets waiting ids in, in arrival order, until the limit
  // is reached. An id that was not running moves nothing.
  void Finish(const CString& id);

  // Drops the first waiting entry equal to the id; running ids are not touched.
  void Remove(const CString& id);

  bool IsRunning(const CString& id) const { return running_.count(id) != 0; }
  // Running or waiting for a slot.
  bool Contains(const CString& id) const;
  size_t RunningCount() const { return running_.size(); }
  size_t WaitingCount() const { return waiting_.size(); }

 private:
  const int limit_;
  std::set<CString> running_;
  std::deque<CString> waiting_;
};
