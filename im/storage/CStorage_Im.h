#pragma once
// The message store module: the user's "ImMsg.db" with one table per
// conversation, each message kept whole in its stored JSON form next to a few
// columns to sort and search by, and the LocalInfo table of per-item facts.
//
// Threads: Open and Clear come from the UI thread (the database manager), Close
// from any thread. Every other operation may be called from any thread: the UI thread
// uses connection 1, every other thread connection 2. Connection 2 is guarded by
// a lock, because several worker threads may call at once and because its
// closing, which runs later on the background thread, must not meet a re-open.
// A call from another thread belongs to the file open when it came in: when
// another file has been opened (another user signed in) by the time it gets the
// connection, it does nothing and fails.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/module/IModule.h"
#include "core/timer/DelayedCall.h"
#include "core/timer/ITimer.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/IDb.h"
#include "im/msgformat/ImJsonSerializer.h"
#include "im/storage/IStorage_Im.h"
#include "im/storage/MessageSearchIndex.h"
#include "im/storage/PageMarks.h"
#include "im/storage/SearchIndexBuilder.h"

class ITrdDispatch;

class CStorage_Im : public IStorage_Im, public IDb, public ModuleBase<CStorage_Im> {
 public:
  static constexpr int kBusyTimeoutMs = 60000;

  CStorage_Im();
  ~CStorage_Im() override;

  // IStorage_Im
  void SearchTextPage(const CString& text, std::vector<ImMsg>& out, const CString& sessionId,
                      int offset, int count) override;
  void SearchText(const CString& text, std::vector<ImMsg>& out, int count) override;
  void GetPageByType(const CString& sessionId, const Poco::LocalDateTime& time,
                     std::vector<ImMsg>& out, const CString& itemType, int offset, int count,
                     int before) override;
  void GetPage(const CString& sessionId, const Poco::LocalDateTime& time, std::vector<ImMsg>& out,
               int offset, int count, int before) override;
  int SaveList(const std::vector<ImMsg>& msgs, int updateExisting) override;
  int SaveListNoting(const std::vector<ImMsg>& msgs, int updateExisting,
                     std::set<std::pair<CString, CString>>& fresh,
                     std::set<std::pair<CString, CString>>* others = nullptr) override;
  int LastErrorCode() override { return lastError_; }
  void GetLocalInfoMsgIds(const CString& key, std::vector<CString>& out) override;
  int FindById(const CString& msgId, ImMsg& out) override;
  void Set(const ImMsg& msg) override;
  void Rewrite(const ImMsg& msg) override { WriteAlone(msg, {}, {}, true); }
  int Get(const CString& sessionId, const CString& msgId, ImMsg& out) override;
  void Delete(const CString& sessionId, const CString& msgId) override;
  void DropSession(const CString& sessionId) override;
  void SetLocalInfo(const CString& msgId, const CString& itemId, const CString& key,
                    const CString& value) override;
  int GetLocalInfo(const CString& msgId, const CString& itemId, const CString& key,
                   CString& value) override;
  void DeleteLocalInfoOfMsg(const CString& msgId) override;
  void DeleteLocalInfo(const CString& msgId, const CString& itemId, const CString& key) override;
  void SetWithLocalInfo(const ImMsg& msg, const std::vector<std::pair<CString, CString>>& setKeys,
                        const std::vector<CString>& removeKeys) override;
  void SetWithLocalInfoSoon(const ImMsg& msg,
                            const std::vector<std::pair<CString, CString>>& setKeys,
                            const std::vector<CString>& removeKeys) override;
  void SetWithLocalInfoLater(const ImMsg& msg,
                             const std::vector<std::pair<CString, CString>>& setKeys,
                             const std::vector<CString>& removeKeys) override;
  // How long such a write may wait (50 ms); tests change it.
  static void SetLaterDelay(uint32_t milliseconds) { laterDelayMs_ = milliseconds; }
  void Clear() override;  // also IDb::Clear
  int Exists(const CString& sessionId, const CString& msgId) override;
  void GetFiles(const CString& sessionId, const CString& itemType,
                std::vector<ImMsg>& out) override;

  // IDb: the signed-in user's folder + "ImMsg.db". 0 on an SQLite error or
  // when nobody is signed in.
  int Open() override;
  // Connection 1 at once; connection 2 by a task posted to the background thread.
  // From another thread: calls from other threads find it closed at once, and the rest
  // (the writes that wait, connection 1) is handed to the UI thread, unless another
  // file is opened before that runs.
  void Close() override;

  // IModule: registers with the database manager, looks up the dispatcher and the timer.
  void Init() override;
  void Uninit() override;

  // Caps the UI thread's connection at its file's present size plus `pages` (SQLite's
  // max_page_count), so that growing it fails as on a full disk; -1 lifts the cap.
  // For tests that cannot make a small file system.
  void LimitGrowthForTests(int pages);

  // What Open does, on the given file.
  int OpenFile(const CString& path);
  bool IsOpen() const { return open_; }
  // Waits until the search indexes asked for so far are built (tests, benchmarks).
  void WaitForSearchIndex() {
    FlushGroup();
    builder_.Wait();
  }
  // How long rows written wait before the search index takes them in (tests that leave
  // them pending).
  void DelaySearchIndexForTests(std::chrono::milliseconds delay) {
    builder_.SetPendingDelayForTests(delay);
  }
  // Runs on a thread other than the UI thread each time a call has taken the file it
  // belongs to and is about to wait for the connection (tests that switch files then).
  static void SetEntryHookForTests(void (*hook)()) { entryHookForTests_ = hook; }
  // Whether searches of the conversation go through its index (tests; UI thread).
  bool SearchIndexReadyForTests(const CString& sessionId);
  // Commits the UI thread's open group of writes, if any (on the UI thread only).
  void FlushGroup();

 private:
  int SaveListImpl(const std::vector<ImMsg>& msgs, int updateExisting,
                   std::set<std::pair<CString, CString>>* fresh,
                   std::set<std::pair<CString, CString>>* others = nullptr);
  // Connection 2 and what guards it; shared with the posted closing task, which
  // closes it only when no Open came in between (same generation).
  struct WorkerConnection {
    std::mutex lock;
    CppSQLite3DB db;
    PageMarks marks;
    MessageSearchIndex index;
    uint64_t generation = 0;
  };
  struct CloseTask {
    std::shared_ptr<WorkerConnection> connection;
    uint64_t generation;
  };
  static void RunCloseTask(void* unused, void* task);
  // The posted end of a group: the store it belongs to, cleared when the store goes.
  struct FlushToken {
    CStorage_Im* store = nullptr;
  };
  static void RunFlushTask(void* unused, void* token);
  // A close asked for on another thread, for the UI thread to make while the file it
  // was for is still open.
  struct UiCloseTask {
    std::shared_ptr<FlushToken> token;
    uint64_t generation;
  };
  static void RunUiCloseTask(void* unused, void* task);
  bool HandCloseToUiThread();
  // Opens the UI connection's group if none is open; false when it cannot be.
  bool OpenGroup();
  void CommitGroup();
  // Makes the writes that wait, in the UI connection's group.
  void FlushLater();
  // SetWithLocalInfoSoon; storedOnly: a message no longer stored (deleted meanwhile)
  // is left as it is, and so are its notes.
  void WriteSoon(const ImMsg& msg, const std::vector<std::pair<CString, CString>>& setKeys,
                 const std::vector<CString>& removeKeys, bool storedOnly);
  // SetWithLocalInfo (a transaction of its own); storedOnly as above.
  void WriteAlone(const ImMsg& msg, const std::vector<std::pair<CString, CString>>& setKeys,
                  const std::vector<CString>& removeKeys, bool storedOnly);
  // The notes set, the message, the notes removed (inside the caller's transaction).
  void WriteParts(CppSQLite3DB& db, const ImMsg& msg, const CString& json, bool storable,
                  const std::vector<std::pair<CString, CString>>& setKeys,
                  const std::vector<CString>& removeKeys);
  bool HasRow(CppSQLite3DB& db, const ImMsg& msg);

  bool OnUiThread();
  // The parts of the writes, inside a caller's transaction (or on their own).
  void WriteMessage(CppSQLite3DB& db, const ImMsg& msg, const CString& json);
  static int WriteLocalInfo(CppSQLite3DB& db, const CString& msgId, const CString& itemId,
                            const CString& key, const CString& value);
  static int RemoveLocalInfo(CppSQLite3DB& db, const CString& msgId, const CString& itemId,
                             const CString& key);
  PageMarks& MarksOf(CppSQLite3DB& db) { return &db == &db_ ? marks_ : worker_->marks; }
  MessageSearchIndex& IndexOf(CppSQLite3DB& db) { return &db == &db_ ? index_ : worker_->index; }
  // Runs the index's part of a write (f: true when rows were left pending).
  template <typename F>
  void KeepIndex(CppSQLite3DB& db, const CString& sessionId, F&& f);
  // Writes a message row and keeps the search index current (same transaction).
  void InsertRow(CppSQLite3DB& db, CppSQLite3Statement& insert, const ImMsg& msg,
                 const CString& json);
  void UpdateRow(CppSQLite3DB& db, CppSQLite3Statement& update, const ImMsg& msg,
                 const CString& json);

  bool ReadIndexedHits(CppSQLite3DB& db, const CString& sessionId, const CString& text,
                       const CString& pattern, int offset, int count, std::vector<ImMsg>& out,
                       bool& stale);
  // GetPage and GetPageByType (itemType null: any type).
  void ReadPage(const CString& sessionId, const Poco::LocalDateTime& time, std::vector<ImMsg>& out,
                const CString* itemType, int offset, int count, int before);

  // Runs f(connection) on the calling thread's connection; SQLite errors are
  // logged and give `failure`. Off the UI thread also `failure` when the file
  // the call came in for is no longer the open one.
  template <typename R, typename F>
  R WithConnection(R failure, F&& f) {
    return WithConnectionFor(callGeneration_, failure, std::forward<F>(f));
  }
  // The same for a call that came in when connection 2 had the generation `entered`.
  template <typename R, typename F>
  R WithConnectionFor(uint64_t entered, R failure, F&& f);

  std::atomic<bool> open_{false};
  // The generation of connection 2 that calls from other threads may use: the one
  // its open file has, 0 while none is open for them. Set under its lock.
  std::atomic<uint64_t> callGeneration_{0};
  static inline std::atomic<void (*)()> entryHookForTests_{nullptr};
  std::atomic<int> lastError_{0};
  CppSQLite3DB db_;  // connection 1: UI thread
  PageMarks marks_;  // of connection 1
  MessageSearchIndex index_;  // of connection 1
  std::shared_ptr<WorkerConnection> worker_;
  ImJsonSerializer serializer_;
  // Read by every thread that calls (which connection is theirs); set by Init and Uninit.
  std::atomic<ITrdDispatch*> dispatcher_{nullptr};
  std::thread::id uiThread_;  // without a dispatcher: the thread that built the store
  // The UI connection's group of writes: open transaction, its posted end, and whether
  // a write of the group is running (its own calls do not end the group).
  bool groupOpen_ = false;
  bool flushPosted_ = false;
  bool inGroupWrite_ = false;
  std::shared_ptr<FlushToken> flushToken_ = std::make_shared<FlushToken>(FlushToken{this});
  // Writes that wait for the timer (UI thread).
  struct LaterWrite {
    ImMsg msg;
    std::vector<std::pair<CString, CString>> setKeys;
    std::vector<CString> removeKeys;
  };
  std::vector<LaterWrite> later_;
  std::set<CString> laterIds_;  // their message ids
  // Set while a write of messages none of which wait runs: it does not make them.
  bool laterKept_ = false;
  // Sets laterKept_ for a write of these messages.
  class KeepLater {
   public:
    template <typename Ids>
    KeepLater(CStorage_Im& store, const Ids& ids)
        : store_(store), ui_(store.OnUiThread()) {
      if (!ui_) return;  // the waiting writes are the UI thread's
      before_ = store_.laterKept_;
      store_.laterKept_ = std::none_of(ids.begin(), ids.end(),
                                       [&](const auto& id) { return store_.laterIds_.count(id); });
    }
    ~KeepLater() {
      if (ui_) store_.laterKept_ = before_;
    }
    KeepLater(const KeepLater&) = delete;
    KeepLater& operator=(const KeepLater&) = delete;

   private:
    CStorage_Im& store_;
    bool ui_;
    bool before_ = false;
  };
  ITimer* timer_ = nullptr;
  DelayedCall laterCall_{[this] { FlushLater(); }};
  static inline uint32_t laterDelayMs_ = 50;
  std::shared_ptr<SearchReadiness> searchReady_ = std::make_shared<SearchReadiness>();
  SearchIndexBuilder builder_;  // last: stopped first
};
