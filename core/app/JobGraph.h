#pragma once
// JobGraph: jobs that run once every event they wait for has been reported between
// Begin and completion. Used for the exit protocol and the login data preparation.
// UI thread only.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/module/Delegate.h"
#include "core/module/Signal.h"
#include "platform/base/CString.h"

// Job callback: (argument, pointer to a result preset to 0; the result is not read).
using JobDelegate = Delegate<int32_t, int32_t*>;

class JobGraph {
 public:
  Signal<> OnBegin;
  Signal<> OnFinished;
  Signal<int32_t> OnEventDone;

  int32_t AddJob(const JobDelegate& callback, const std::vector<int32_t>& prerequisites,
                 int32_t argument);
  void RemoveJob(int32_t id);
  void Begin();
  void EventDone(int32_t id);
  void End();
  // Stops a running graph without finishing it, so the next Begin starts afresh.
  void Cancel();
  CString MissingEvents() const;

  bool IsRunning() const { return running_; }
  size_t JobCount() const { return jobs_.size(); }

 private:
  struct Job {
    int32_t id;
    bool done = false;
    std::vector<int32_t> prerequisites;
    JobDelegate callback;
    int32_t argument;
  };
  using JobPtr = std::shared_ptr<Job>;

  bool Ready(const Job& job) const;
  // Runs every job that has become runnable; returns true when all jobs are done.
  bool RunReady(bool onlyWithoutPrerequisites);

  bool running_ = false;
  int32_t nextJobId_ = 1;
  std::set<int32_t> doneEvents_;
  std::vector<JobPtr> jobs_;
};
