#include "core/app/JobGraph.h"

#include <algorithm>

int32_t JobGraph::AddJob(const JobDelegate& callback, const std::vector<int32_t>& prerequisites,
                         int32_t argument) {
  auto job = std::make_shared<Job>();
  job->id = nextJobId_++;
  job->prerequisites = prerequisites;
  job->callback = callback;
  job->argument = argument;
  jobs_.push_back(job);
  return job->id;
}

void JobGraph::RemoveJob(int32_t id) {
  std::erase_if(jobs_, [id](const JobPtr& j) { return j->id == id; });
}

void JobGraph::Begin() {
  if (running_) return;
  running_ = true;
  doneEvents_.clear();
  for (auto& job : jobs_) job->done = false;
  OnBegin.Fire();
}

bool JobGraph::Ready(const Job& job) const {
  return std::all_of(job.prerequisites.begin(), job.prerequisites.end(),
                     [this](int32_t e) { return doneEvents_.count(e) != 0; });
}

// A callback may report further events or add and remove jobs. The walk runs over a
// snapshot of the list and marks a job done before calling it, so no job runs twice;
// completion is judged on the list as it stands after the walk.
bool JobGraph::RunReady(bool onlyWithoutPrerequisites) {
  const std::vector<JobPtr> snapshot = jobs_;
  for (const JobPtr& job : snapshot) {
    if (job->done) continue;
    const bool removed = std::find(jobs_.begin(), jobs_.end(), job) == jobs_.end();
    if (removed) continue;
    const bool runnable = onlyWithoutPrerequisites ? job->prerequisites.empty() : Ready(*job);
    if (!runnable) continue;
    job->done = true;
    if (!job->callback.IsEmpty()) {
      int32_t result = 0;
      job->callback(job->argument, &result);
    }
  }
  return std::all_of(jobs_.begin(), jobs_.end(), [](const JobPtr& j) { return j->done; });
}

void JobGraph::EventDone(int32_t id) {
  OnEventDone.Fire(id);
  if (!running_) return;
  if (!doneEvents_.insert(id).second) return;
  const bool allDone = RunReady(false);
  // A nested EventDone inside a callback may already have finished the graph.
  if (running_ && !jobs_.empty() && allDone) {
    running_ = false;
    OnFinished.Fire();
  }
}

void JobGraph::End() {
  if (!running_) return;
  if (!jobs_.empty()) {
    if (!RunReady(true)) return;
    if (!running_) return;  // finished by an event reported from a callback
  }
  running_ = false;
  OnFinished.Fire();
}

void JobGraph::Cancel() {
  running_ = false;
  doneEvents_.clear();
}

CString JobGraph::MissingEvents() const {
  CString text;
  for (const auto& job : jobs_) {
    if (job->done) continue;
    for (int32_t e : job->prerequisites)
      if (!doneEvents_.count(e)) text.AppendFormat(u" %d", e);
  }
  return text;
}
