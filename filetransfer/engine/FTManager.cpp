/*
 * Keeps tasks in two lists under one mutex: running_ holds started tasks and pending_ those above
 * the cap. Add starts or queues a task. The task's own thread later calls TaskEnded, which marks
 * its entry ended and starts waiting tasks. A thread cannot join itself, so the ended entry stays
 * in running_ until Reap, run by the next Add, or the destructor joins it.
 */
#include "filetransfer/engine/FTManager.h"

#include <Poco/Exception.h>

#include <atomic>

#include "filetransfer/engine/FTTask.h"

namespace FTCONTROL {

namespace {

// Shared by the managers, so an id is not repeated between downloads and uploads. The first id is
// 0, which is therefore a valid one.
std::atomic<int> g_nextTaskId{0};
std::mutex g_timeoutsMutex;
FTTimeouts g_timeouts;

}  // namespace

FTManager::FTManager(int limit) : limit_(limit) {}

FTManager::~FTManager() {
  std::list<Entry> running;
  std::list<std::unique_ptr<FTTask>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lists are emptied under the lock but joined without it: an ending task needs mutex_ in
    // TaskEnded, and joining while holding it would deadlock. TaskEnded then finds both lists
    // empty and starts nothing.
    running.swap(running_);
    pending.swap(pending_);
  }
  for (Entry& entry : running) {
    if (!entry.ended) entry.task->Cancel();
  }
  for (Entry& entry : running) entry.task->Thread().join();
}

void FTManager::SetTarget(const std::string& text) { target_ = text; }

void FTManager::SetTimeouts(const FTTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(g_timeoutsMutex);
  g_timeouts = timeouts;
}

FTTimeouts FTManager::Timeouts() {
  std::lock_guard<std::mutex> lock(g_timeoutsMutex);
  return g_timeouts;
}

int FTManager::NextTaskId() { return g_nextTaskId.fetch_add(1); }

int FTManager::ActiveLocked() const {
  int count = 0;
  for (const Entry& entry : running_) count += entry.ended ? 0 : 1;
  return count;
}

int FTManager::ActiveCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ActiveLocked();
}

int FTManager::PendingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(pending_.size());
}

void FTManager::Reap() {
  std::list<Entry> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      // An entry is marked ended while its thread is still inside TaskEnded, so the thread must
      // have stopped as well.
      if (it->ended && !it->task->Thread().isRunning()) {
        auto next = std::next(it);
        done.splice(done.end(), running_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (Entry& entry : done) entry.task->Thread().join();
}

// The caller holds mutex_, so a listener told here of a failed start must not call back into the
// manager. The failed entry counts as ended and leaves its place free.
void FTManager::StartLocked(Entry& entry) {
  try {
    entry.task->Thread().start(*entry.task);
  } catch (const Poco::Exception& e) {
    entry.ended = true;
    if (FTProgressListener* listener = entry.task->Listener()) {
      const std::string text = e.displayText();
      listener->OnResult(entry.task->TaskId(), kFTFailed, 0, 0,
                         std::u16string(text.begin(), text.end()));
      listener->OnState(entry.task->TaskId(), kFTFailed);
    }
  }
}

int FTManager::Add(std::unique_ptr<FTTask> task) {
  Reap();
  const int id = task->TaskId();
  std::lock_guard<std::mutex> lock(mutex_);
  // With a limit of 2 and two tasks not ended, a third waits; ended entries not yet reaped do not
  // count.
  if (limit_ <= 0 || ActiveLocked() < limit_) {
    running_.push_back(Entry{std::move(task), false});
    StartLocked(running_.back());
  } else {
    FTProgressListener* listener = task->Listener();
    pending_.push_back(std::move(task));
    // Reported under the lock so that a start by an ending task cannot overtake it.
    if (listener) listener->OnState(id, kFTWaiting);
  }
  return id;
}

void FTManager::TaskEnded(FTTask* task) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : running_) {
    if (entry.task.get() == task) entry.ended = true;
  }
  // A loop, because a task whose thread fails to start takes no place and the next one can be
  // tried.
  while (!pending_.empty() && (limit_ <= 0 || ActiveLocked() < limit_)) {
    running_.push_back(Entry{std::move(pending_.front()), false});
    pending_.pop_front();
    StartLocked(running_.back());
  }
}

void FTManager::Cancel(int taskId) {
  std::unique_ptr<FTTask> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : running_) {
      if (entry.task->TaskId() == taskId) {
        // Done under the lock, so that Reap cannot delete the task meanwhile.
        if (!entry.ended) entry.task->Cancel();
        return;
      }
    }
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if ((*it)->TaskId() == taskId) {
        dropped = std::move(*it);
        pending_.erase(it);
        break;
      }
    }
  }
  // A task that never ran still ends, so whoever waits for it is told.
  if (dropped && dropped->Listener()) {
    dropped->Listener()->OnResult(taskId, kFTCancelled, 0, 0, u"transmission canceled");
    dropped->Listener()->OnState(taskId, kFTCancelled);
  }
}

int FTDownloader::Download(const std::string& url, uint64_t offset,
                           FTDownloadProgressListener* listener, uint64_t sizeLimit, int stallMs) {
  auto task = std::make_unique<FTTask>(FTTask::kDownload, NextTaskId(), target_, url, offset, listener, this);
  // The limits go in before Add, which may start the thread at once.
  task->SetSizeLimit(sizeLimit);
  task->SetStallLimit(stallMs);
  return Add(std::move(task));
}

int FTUploader::Upload(const std::string& localPath, uint64_t offset,
                       FTUploadProgressListener* listener) {
  return Add(std::make_unique<FTTask>(FTTask::kUpload, NextTaskId(), localPath, target_, offset,
                                      listener, this));
}

}  // namespace FTCONTROL
