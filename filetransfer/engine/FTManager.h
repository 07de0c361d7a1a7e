#pragma once
// Engine task managers. A manager caps how many of its tasks run at once (limit 0
// or less: no cap) and starts waiting tasks in arrival order as running ones end.
// A task that has ended no longer counts against the cap, so failed transfers
// never hold back later ones.
//
// Thread: SetTarget and the add operations are called from one thread (the caller
// sets the target and then adds, so each task copies the target set for it).
// Cancel never waits for a task's thread: the task's connection is shut down and
// it reports its end on its own thread. The destructor waits for every task's
// thread.

#include <Poco/Timespan.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "filetransfer/engine/FTListeners.h"

namespace FTCONTROL {

class FTTask;

// Connection and receive time-outs of every task's HTTP session.
struct FTTimeouts {
  Poco::Timespan connect{30, 0};
  Poco::Timespan receive{60, 0};
};

class FTManager {
 public:
  explicit FTManager(int limit);
  virtual ~FTManager();
  FTManager(const FTManager&) = delete;
  FTManager& operator=(const FTManager&) = delete;

  void SetTarget(const std::string& text);
  // Stops a running task or drops a waiting one; a waiting task reports result
  // and state 6 (cancelled) at once on the calling thread. Unknown ids: nothing.
  void Cancel(int taskId);

  // Tasks started and not yet ended, and tasks waiting.
  int ActiveCount();
  int PendingCount();

  // Process-wide; tests shorten them.
  static void SetTimeouts(const FTTimeouts& timeouts);
  static FTTimeouts Timeouts();

  // Called by a task as the last step of its run, on its own thread.
  void TaskEnded(FTTask* task);

 protected:
  int Add(std::unique_ptr<FTTask> task);
  int NextTaskId();
  std::string target_;

 private:
  struct Entry {
    std::unique_ptr<FTTask> task;
    bool ended = false;
  };
  void Reap();
  void StartLocked(Entry& entry);
  int ActiveLocked() const;

  std::mutex mutex_;  // guards both lists
  std::list<Entry> running_;
  std::list<std::unique_ptr<FTTask>> pending_;
  int limit_;
};

class FTDownloader : public FTManager {
 public:
  explicit FTDownloader(int limit = 0) : FTManager(limit) {}
  // The local path is the current target. Returns the task id.
  // sizeLimit, stallMs: see FTTask::SetSizeLimit and SetStallLimit.
  int Download(const std::string& url, uint64_t offset, FTDownloadProgressListener* listener,
               uint64_t sizeLimit = 0, int stallMs = 0);
};

class FTUploader : public FTManager {
 public:
  explicit FTUploader(int limit = 0) : FTManager(limit) {}
  // The URL is the current target. Returns the task id.
  int Upload(const std::string& localPath, uint64_t offset, FTUploadProgressListener* listener);
};

}  // namespace FTCONTROL
