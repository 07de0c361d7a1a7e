#include "im/storage/SearchIndexBuilder.h"

#include "core/log/LogSqlError.h"
#include "core/sqlite/CppSQLite3DB.h"

void SearchIndexBuilder::Start(const CString& storePath, const CString& indexPath,
                               std::shared_ptr<SearchReadiness> ready) {
  Stop();
  std::lock_guard<std::mutex> guard(lock_);
  storePath_ = storePath;
  indexPath_ = indexPath;
  ready_ = std::move(ready);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void SearchIndexBuilder::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    queue_.clear();
    pending_ = false;  // they stay in the file, taken in after the next Start
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  busy_ = false;
  running_.Empty();
}

void SearchIndexBuilder::Request(const CString& sessionId, const CString& table) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_ || !thread_.joinable()) return;
    if (busy_ && running_.CompareNoCase(sessionId) == 0) return;
    for (const Job& job : queue_) {
      if (job.sessionId.CompareNoCase(sessionId) == 0) return;
    }
    queue_.push_back({sessionId, table});
  }
  changed_.notify_all();
}

void SearchIndexBuilder::IndexSoon() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_ || !thread_.joinable() || pending_) return;
    pending_ = true;
    pendingDue_ = Clock::now() + pendingDelay_;
  }
  changed_.notify_all();
}

void SearchIndexBuilder::SetPendingDelayForTests(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(lock_);
  pendingDelay_ = delay;
}

void SearchIndexBuilder::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  if (pending_) {
    pendingDue_ = Clock::now();
    changed_.notify_all();
  }
  changed_.wait(guard, [this] { return stop_ || (queue_.empty() && !busy_ && !pending_); });
}

void SearchIndexBuilder::Run() {
  CppSQLite3DB db;
  MessageSearchIndex index;
  bool opened = false;
  for (;;) {
    Job job;
    bool takePending = false;
    {
      std::unique_lock<std::mutex> guard(lock_);
      for (;;) {
        if (stop_ || !queue_.empty()) break;
        if (pending_ && Clock::now() >= pendingDue_) break;
        if (pending_) {
          changed_.wait_until(guard, pendingDue_);
        } else {
          changed_.wait(guard);
        }
      }
      if (stop_) break;
      // Pending rows first when due.
      takePending = pending_ && Clock::now() >= pendingDue_;
      if (takePending) {
        pending_ = false;  // rows pending from now on ask again
      } else {
        job = queue_.front();
        queue_.pop_front();
        running_ = job.sessionId;
      }
      busy_ = true;
      index.SetReadiness(ready_);
    }
    try {
      if (!opened) {
        db.open(storePath_, CppSQLite3DB::Sharing::kThisProcess);
        db.setBusyTimeout(60000);
        // The store made the file; a file it cannot use is its to repair.
        index.Attach(db, indexPath_, false);
        opened = true;
      }
      // Takes in the pending rows: all of them when asked, else when due.
      auto takeIn = [&](bool asked) {
        {
          std::lock_guard<std::mutex> guard(lock_);
          if (!asked) {
            if (!pending_ || Clock::now() < pendingDue_) return;
            pending_ = false;  // rows pending from now on ask again
          }
        }
        while (index.IndexPending(db, kPendingRows) == kPendingRows) {
          std::lock_guard<std::mutex> guard(lock_);
          if (stop_) break;
        }
      };
      if (takePending) {
        takeIn(true);
      } else {
        int64_t no = 0;
        int steps = 0;
        while (!index.BuildStep(db, job.sessionId, job.table, no, kStepRows)) {
          ++steps;
          takeIn(false);  // a long build leaves them waiting no longer
          std::lock_guard<std::mutex> guard(lock_);
          if (stop_) break;
        }
        // A build leaves its rows in many small segments, each searched on its own: they
        // are merged into one, also in short steps.
        while (steps > 0 && !index.MergeStep(db, kMergePages)) {
          takeIn(false);
          std::lock_guard<std::mutex> guard(lock_);
          if (stop_) break;
        }
      }
    } catch (const CppSQLite3Exception& error) {
      LogSqlError(error);
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      busy_ = false;
      running_.Empty();
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> guard(lock_);
  busy_ = false;
}
