#include "im/storage/CStorage_Im.h"

#include <sqlite3.h>

#include "core/dispatch/ITrdDispatch.h"
#include "core/log/LogSqlError.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "im/storage/CStorage_ImConnection.h"
#include "im/storage/StoreSchema.h"
#include "session/records/SessionRecords.h"

using namespace im_storage;

CStorage_Im::CStorage_Im()
    : worker_(std::make_shared<WorkerConnection>()), uiThread_(std::this_thread::get_id()) {
  db_.setBusyTimeout(kBusyTimeoutMs);
  worker_->db.setBusyTimeout(kBusyTimeoutMs);
  // Received messages that could not be stored are told by the controller, which knows
  // they are fetched again.
  db_.setWriteFailuresToldByStore(true);
  worker_->db.setWriteFailuresToldByStore(true);
  index_.SetReadiness(searchReady_);
  worker_->index.SetReadiness(searchReady_);
}

CStorage_Im::~CStorage_Im() {
  flushToken_->store = nullptr;
  CommitGroup();  // the dispatcher may be gone: no thread check
}

void CStorage_Im::Init() {
  if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(static_cast<IDb*>(this));
  dispatcher_ = GetModule<ITrdDispatch>();
  timer_ = GetModule<ITimer>();
}

void CStorage_Im::Uninit() {
  // Modules end on the UI thread in the order they were registered: the dispatcher, which
  // tells the threads apart, has ended already, and the store may still be open.
  dispatcher_ = nullptr;
  FlushLater();
  FlushGroup();
  timer_ = nullptr;
}

bool CStorage_Im::OnUiThread() {
  if (ITrdDispatch* dispatcher = dispatcher_) return dispatcher->GetCurrentThreadKey() == UiThread;
  return std::this_thread::get_id() == uiThread_;
}

int CStorage_Im::Open() {
  CString folder = CurrentLoginInfo().UserDir;
  if (folder.IsEmpty()) return 0;
  return OpenFile(folder + u"ImMsg.db");
}

int CStorage_Im::OpenFile(const CString& path) {
  FlushLater();
  FlushGroup();
  // The file open so far is done with before the new one is tried: when that fails,
  // nothing (on any thread) goes on writing into the previous user's file.
  open_ = false;
  {
    std::lock_guard<std::mutex> guard(worker_->lock);
    callGeneration_ = 0;
    ++worker_->generation;
    try {
      if (worker_->db.isOpen()) worker_->db.close();
    } catch (const CppSQLite3Exception& error) {
      LogSqlError(error);
    }
  }
  try {
    if (db_.isOpen()) db_.close();
    index_.Detach();
    db_.openStore(path, CppSQLite3DB::Check::kFirst, CppSQLite3DB::Sharing::kThisProcess);
    // Each message's commit rewrites the same few pages (the conversation's last leaf, its
    // index's, LocalInfo's): a checkpoint every 4000 pages copies each of them once for
    // four times as many messages as SQLite's default of 1000 (the log grows to 16 MB).
    db_.execDML(u"PRAGMA wal_autocheckpoint=4000");
    marks_.Clear();
    open_ = true;
    const CString indexPath = MessageSearchIndex::FileFor(path);
    builder_.Stop();
    searchReady_->Reset();
    index_.Attach(db_, indexPath);
    if (!TableExists(db_, kLocalInfo)) {
      db_.execDML(u"CREATE TABLE LocalInfo(MsgId TEXT, ItemId TEXT, Key TEXT, Value TEXT)");
      db_.execDML(u"CREATE INDEX LocalInfo_Idx_MsgId ON LocalInfo(MsgId)");
    }
    // Conversations stored before the index existed get it once.
    CreateMissingIndexes(db_);
    std::lock_guard<std::mutex> guard(worker_->lock);
    ++worker_->generation;  // a closing still on its way leaves this connection alone
    if (worker_->db.isOpen()) worker_->db.close();
    worker_->marks.Clear();
    worker_->db.openStore(path, CppSQLite3DB::Check::kChecked,
                          CppSQLite3DB::Sharing::kThisProcess);
    if (index_.IsAttached()) {
      worker_->index.Attach(worker_->db, indexPath);
      builder_.Start(path, indexPath, searchReady_);
      // Rows left pending when the program last ended.
      try {
        if (index_.HasPending(db_)) builder_.IndexSoon();
      } catch (const CppSQLite3Exception& error) {
        LogSqlError(error);
      }
    } else {
      worker_->index.Detach();
    }
    callGeneration_ = worker_->generation;
    return 1;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    ReportStoreNotOpen(path, error.errorMessage());  // also a file opened but not writable
    return 0;
  }
}

void CStorage_Im::RunCloseTask(void*, void* argument) {
  std::unique_ptr<CloseTask> task(static_cast<CloseTask*>(argument));
  std::lock_guard<std::mutex> guard(task->connection->lock);
  if (task->connection->generation != task->generation) return;
  try {
    task->connection->db.close();
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
}

bool CStorage_Im::HandCloseToUiThread() {
  ITrdDispatch* dispatcher = dispatcher_;
  if (!dispatcher) return false;
  auto* task = new UiCloseTask{flushToken_, 0};
  {
    std::lock_guard<std::mutex> guard(worker_->lock);
    task->generation = worker_->generation;
    callGeneration_ = 0;
  }
  if (!dispatcher->Post(TaskDelegate(nullptr, &CStorage_Im::RunUiCloseTask), UiThread, task,
                        TaskDelegate(), UiThread)) {
    delete task;
    return false;
  }
  return true;
}

void CStorage_Im::RunUiCloseTask(void*, void* argument) {
  std::unique_ptr<UiCloseTask> task(static_cast<UiCloseTask*>(argument));
  CStorage_Im* store = task->token->store;
  if (!store) return;
  {
    std::lock_guard<std::mutex> guard(store->worker_->lock);
    // Another file opened since has flushed what waited for this one, and stays open.
    if (store->worker_->generation != task->generation) return;
  }
  store->Close();
}

void CStorage_Im::Close() {
  // The writes that wait and connection 1 are the UI thread's: another thread that
  // closed them here would drop the writes (or race the UI thread's own calls).
  if (!OnUiThread() && HandCloseToUiThread()) return;
  FlushLater();
  FlushGroup();
  builder_.Stop();
  index_.Detach();
  try {
    db_.close();
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
  }
  auto* task = new CloseTask{worker_, 0};
  {
    std::lock_guard<std::mutex> guard(worker_->lock);
    task->generation = worker_->generation;
    callGeneration_ = 0;  // calls coming in from now on find it closed
  }
  ITrdDispatch* dispatcher = dispatcher_;
  if (!dispatcher || !dispatcher->Post(TaskDelegate(nullptr, &CStorage_Im::RunCloseTask),
                                       BackgroundThread, task, TaskDelegate(), UiThread)) {
    RunCloseTask(nullptr, task);  // no background thread: close it here
  }
  open_ = false;
}

void CStorage_Im::LimitGrowthForTests(int pages) {
  WithConnection(0, [&](CppSQLite3DB& db) {
    CString sql = u"PRAGMA max_page_count=2147483646";
    if (pages >= 0) {
      CppSQLite3Query q = db.execQuery(u"PRAGMA page_count");
      const int now = q.eof() ? 0 : q.getIntField(u"page_count");
      sql = CString::Formatted(u"PRAGMA max_page_count=%d", now + pages);
    }
    CppSQLite3Query set = db.execQuery(sql);
    return 0;
  });
}
