#pragma once
// Builds conversations' search indexes (MessageSearchIndex.h) on a thread of its own
// with a connection of its own, so that no search waits for it: a search of a
// conversation whose index is not ready asks for it here and runs the plain query
// meanwhile. The build goes in short write transactions, so the store's writers wait
// at most one step. It also takes the rows the store's writes left pending into the
// index (MessageSearchIndex::IndexPending), a moment after the first of them, many in
// one transaction: FTS5 writes a segment at each commit.
//
// Threads: Start, Stop from the thread that opens and closes the store; Request,
// IndexSoon and Wait from any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "im/storage/MessageSearchIndex.h"
#include "platform/base/CString.h"

class SearchIndexBuilder {
 public:
  // Rows indexed per write transaction.
  static constexpr int kStepRows = 2000;
  // Index pages written per merge step after a build.
  static constexpr int kMergePages = 400;
  // Pending rows taken in per write transaction.
  static constexpr int kPendingRows = 500;
  // How long pending rows wait, so that those of a burst go together.
  static constexpr std::chrono::milliseconds kPendingDelay{200};

  ~SearchIndexBuilder() { Stop(); }

  // Builds for the store file and its index file from now on (after Stop).
  void Start(const CString& storePath, const CString& indexPath,
             std::shared_ptr<SearchReadiness> ready);
  // Leaves the running step's transaction finished and forgets the requests.
  void Stop();
  // Asks for the conversation's index (`table`: its quoted table name); once asked
  // until it is built.
  void Request(const CString& sessionId, const CString& table);
  // Rows were left pending: they are taken in within the delay (kPendingDelay).
  void IndexSoon();
  // Waits until every request so far is done and the pending rows are taken in
  // (tests, benchmarks).
  void Wait();
  // The delay before pending rows are taken in (tests that leave rows pending).
  void SetPendingDelayForTests(std::chrono::milliseconds delay);

 private:
  struct Job {
    CString sessionId;
    CString table;
  };
  using Clock = std::chrono::steady_clock;
  void Run();

  CString storePath_;
  CString indexPath_;
  std::shared_ptr<SearchReadiness> ready_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  CString running_;  // the session being built
  bool busy_ = false;
  bool stop_ = false;
  bool pending_ = false;  // rows pending, to be taken in at pendingDue_
  Clock::time_point pendingDue_;
  std::chrono::milliseconds pendingDelay_ = kPendingDelay;
};
