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

void SearchIndexBuilder::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return stop_ || (queue_.empty() && !busy_); });
}

void SearchIndexBuilder::Run() {
  CppSQLite3DB db;
  MessageSearchIndex index;
  bool opened = false;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [this] { return stop_ || !queue_.empty(); });
      if (stop_) break;
      job = queue_.front();
      queue_.pop_front();
      busy_ = true;
      running_ = job.sessionId;
      index.SetReadiness(ready_);
    }
    try {
      if (!opened) {
        db.open(storePath_);
        db.setBusyTimeout(60000);
        // The store made the file; a file it cannot use is its to repair.
        index.Attach(db, indexPath_, false);
        opened = true;
      }
      int64_t no = 0;
      int steps = 0;
      while (!index.BuildStep(db, job.sessionId, job.table, no, kStepRows)) {
        ++steps;
        std::lock_guard<std::mutex> guard(lock_);
        if (stop_) break;
      }
      // A build leaves its rows in many small segments, each searched on its own: they
      // are merged into one, also in short steps.
      while (steps > 0 && !index.MergeStep(db, kMergePages)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (stop_) break;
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
