#include "im/storage/CStorage_Im.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "core/dispatch/ITrdDispatch.h"
#include "core/log/LogSqlError.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "core/sqlite/QuoteSqlIdentifier.h"
#include "core/sqlite/StoreFileCheck.h"
#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImMsgFromJson.h"
#include "im/storage/SearchPattern.h"
#include "im/storage/SessionTableName.h"
#include "session/records/SessionRecords.h"

namespace {

constexpr char16_t kLocalInfo[] = u"LocalInfo";

CString Table(const CString& sessionId) { return CString(QuoteSqlIdentifier(sessionId)); }

// The conversation's index on DateTime, ascending. Its entries end with the rowid, so
// it gives (DateTime, rowid) order forwards and (DateTime DESC, rowid DESC) backwards:
// pages either way are read in index order, with no sort. (Stores written before kept
// it descending, which sorted every row up to a page's offset: OpenFile replaces it.)
CString DateTimeIndex(const CString& table) {
  return CString(QuoteSqlIdentifier(table + u"~DateTime"));
}
CString CreateIndexSql(const CString& table) {
  return u"CREATE INDEX IF NOT EXISTS " + DateTimeIndex(table) + u" ON " + Table(table) +
         u"(DateTime)";
}

// SQLite compares table names without regard to ASCII case, so the look-up does too.
bool TableExists(CppSQLite3DB& db, const CString& name) {
  CppSQLite3Statement stmt = db.cachedStatement(
      u"SELECT COUNT(*) AS n FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
  stmt.bind(1, name.GetString());
  CppSQLite3Query q = stmt.execQuery();
  return !q.eof() && q.getIntField(u"n") > 0;
}

std::vector<CString> TableNames(CppSQLite3DB& db) {
  std::vector<CString> names;
  CppSQLite3Query q = db.execQuery(u"SELECT name FROM sqlite_master WHERE type='table'");
  for (; !q.eof(); q.nextRow()) names.push_back(q.getStringField(u"name"));
  return names;
}

void CreateConversationTable(CppSQLite3DB& db, const CString& sessionId) {
  db.cachedStatement(u"CREATE TABLE IF NOT EXISTS " + Table(sessionId) +
                     u"(Id TEXT PRIMARY KEY, DateTime INT, TextOnly TEXT, MsgType INT, "
                     u"ItemType TEXT, Data TEXT)")
      .execDML();
  db.cachedStatement(CreateIndexSql(sessionId)).execDML();
}

int CountById(CppSQLite3Statement& count, const CString& id) {
  count.bind(1, id.GetString());
  CppSQLite3Query q = count.execQuery();
  return q.eof() ? 0 : q.getIntField(u"n");
}

CString CountSql(const CString& sessionId) {
  return u"SELECT COUNT(*) AS n FROM " + Table(sessionId) + u" WHERE Id=?";
}
CString InsertSql(const CString& sessionId) {
  return u"INSERT INTO " + Table(sessionId) +
         u"(Id, DateTime, TextOnly, MsgType, ItemType, Data) VALUES(?, ?, ?, ?, ?, ?)";
}
CString UpdateSql(const CString& sessionId) {
  return u"UPDATE " + Table(sessionId) +
         u" SET DateTime=?, TextOnly=?, MsgType=?, ItemType=?, Data=? WHERE Id=?";
}

void Insert(CppSQLite3Statement& insert, const ImMsg& msg, const CString& json) {
  insert.bind(1, msg.Id.GetString());
  insert.bind(2, static_cast<long long>(LocalDateTimeToTimestamp(msg.DateTime)));
  insert.bind(3, msg.GetTextOnly().GetString());
  insert.bind(4, msg.MsgType);
  insert.bind(5, msg.GetItemTypes().GetString());
  insert.bind(6, json.GetString());
  insert.execDML();
}

void Update(CppSQLite3Statement& update, const ImMsg& msg, const CString& json) {
  update.bind(1, static_cast<long long>(LocalDateTimeToTimestamp(msg.DateTime)));
  update.bind(2, msg.GetTextOnly().GetString());
  update.bind(3, msg.MsgType);
  update.bind(4, msg.GetItemTypes().GetString());
  update.bind(5, json.GetString());
  update.bind(6, msg.Id.GetString());
  update.execDML();
}

// The id a reader sees: the message id followed by "MsgId" when the first
// content item carries the message's own id.
void AdjustId(ImMsg& msg) {
  if (!msg.CItems.empty() && GetItemValue(kAttrId, msg.CItems.front()) == msg.Id) {
    msg.Id += u"MsgId";
  }
}

// Appends the messages of the query's Data column; rows that do not parse are
// skipped. Stops after `limit` messages when limit >= 0. Returns how many it read.
int ReadMessages(CppSQLite3Statement& stmt, std::vector<ImMsg>& out, bool adjustIds,
                 int limit = -1) {
  int read = 0;
  CppSQLite3Query q = stmt.execQuery();
  for (; !q.eof() && (limit < 0 || read < limit); q.nextRow()) {
    ImMsg msg;
    if (!ImMsgFromJson(q.getStringField(u"Data"), msg)) continue;
    if (adjustIds) AdjustId(msg);
    out.push_back(std::move(msg));
    ++read;
  }
  return read;
}

// Whether the message is a copy of the one stored under its id in its conversation.
static bool IsCopyOfStored(CppSQLite3DB& db, const ImMsg& msg) {
  CppSQLite3Statement stmt = db.cachedStatement(u"SELECT Data FROM " + Table(msg.SessionId) +
                                                u" WHERE Id=? LIMIT 1");
  stmt.bind(1, msg.Id.GetString());
  std::vector<ImMsg> stored;
  // A row that does not parse holds nothing to keep.
  if (ReadMessages(stmt, stored, false) == 0) return true;
  const ImMsg& old = stored.front();
  return old.From == msg.From && old.FromAs == msg.FromAs &&
         old.GetTextOnly() == msg.GetTextOnly() && old.GetItemTypes() == msg.GetItemTypes();
}

// What a page query read: rows after the skipped first one, and the keys of the
// first and the last row it saw.
struct PageRead {
  int rows = 0;
  bool sawFirst = false;
  PageKey first, last;
};

// Whether the file keeps its text in UTF-8, so that a row's text is read without
// conversion.
bool KeepsUtf8(CppSQLite3DB& db) {
  CppSQLite3Statement stmt = db.cachedStatement(u"PRAGMA encoding");
  CppSQLite3Query q = stmt.execQuery();
  return !q.eof() && CString(q.getStringField(u"encoding")) == u"UTF-8";
}

// Reads a page query's rows (RowKey, DateTime, Data); with skipFirst the first row
// only gives its key. Rows whose Data does not parse count but are not appended.
PageRead ReadPageRows(CppSQLite3Statement& stmt, std::vector<ImMsg>& out, bool skipFirst,
                      bool utf8) {
  PageRead read;
  CppSQLite3Query q = stmt.execQuery();
  if (q.eof()) return read;
  // Columns looked up once per page, the text decoded where SQLite holds it.
  const int timeColumn = q.fieldIndex(u"DateTime"), rowColumn = q.fieldIndex(u"RowKey");
  const int dataColumn = q.fieldIndex(u"Data");
  // Each message is built at this time and gets its own from its row.
  static const Poco::LocalDateTime placeholder = MinLocalDateTime();
  for (; !q.eof(); q.nextRow()) {
    read.last = {q.getInt64At(timeColumn), q.getInt64At(rowColumn)};
    if (!read.sawFirst) {
      read.sawFirst = true;
      read.first = read.last;
      if (skipFirst) continue;
    }
    ++read.rows;
    out.emplace_back(placeholder);
    bool timeRead = false;
    // The usual text straight from SQLite's UTF-8; any other through its UTF-16 form.
    int parsed = utf8 ? ImMsgFromJsonUtf8Fresh(q.fieldValueUtf8(dataColumn), out.back(), &timeRead)
                      : -1;
    if (parsed < 0) {
      const char16_t* data = q.fieldValue(dataColumn);
      parsed = ImMsgFromJsonFresh(data ? data : u"", out.back(), &timeRead);
    }
    if (!parsed) {
      out.pop_back();
      continue;
    }
    if (!timeRead) out.back().DateTime = Poco::LocalDateTime();  // as a new message has
    AdjustId(out.back());
  }
  return read;
}

// The paged reads' one rule for their arguments: a negative offset starts at the first
// row, and a count of 0 or less reads nothing (SQLite would take a negative LIMIT as no
// limit at all). False: nothing to read.
bool PageBounds(int& offset, int count) {
  if (offset < 0) offset = 0;
  return count > 0;
}

// Rows of a page query come in DateTime order, ties in insertion order; newest first is
// that order backwards, so that a page turned round for display keeps ties in insertion
// order.
const char16_t* PageOrder(int before) {
  return before ? u" ORDER BY DateTime DESC, rowid DESC" : u" ORDER BY DateTime, rowid";
}

// A read transaction: the page and the data version it is checked against see one
// snapshot.
class ReadTransaction {
 public:
  explicit ReadTransaction(CppSQLite3DB& db) : db_(db) { db_.cachedStatement(u"BEGIN").execDML(); }
  ~ReadTransaction() {
    try {
      db_.cachedStatement(u"COMMIT").execDML();
    } catch (const CppSQLite3Exception&) {
      try {
        db_.execDML(u"ROLLBACK");
      } catch (const CppSQLite3Exception&) {
      }
    }
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  CppSQLite3DB& db_;
};

// What identifies the content of the file as this connection sees it: another
// connection's commit changes the data version, this connection's own writes its
// change count.
void ReadVersion(CppSQLite3DB& db, int64_t& dataVersion, int64_t& changes) {
  CppSQLite3Statement stmt = db.cachedStatement(u"PRAGMA data_version");
  CppSQLite3Query q = stmt.execQuery();
  dataVersion = q.eof() ? -1 : q.getInt64Field(u"data_version", -1);
  changes = sqlite3_total_changes64(db.handle());
}

// The condition on ItemType, with its patterns bound from `index` on. Returns
// the next free parameter index.
CString TypeCondition(const CString& itemType) {
  return itemType == kItemFile ? u"(ItemType LIKE ? OR ItemType LIKE ?)" : u"ItemType LIKE ?";
}
int BindTypePatterns(CppSQLite3Statement& stmt, int index, const CString& itemType) {
  if (itemType == kItemFile) {
    stmt.bind(index++, u"%File%");
    stmt.bind(index++, u"%MsgFile%");
  } else {
    stmt.bind(index++, (u"%" + itemType + u"%").GetString());
  }
  return index;
}

void RollBack(CppSQLite3DB& db);

// Conversations without the ascending time index (stored before it existed, or with
// the descending one of earlier versions) get it, in one commit.
void CreateMissingIndexes(CppSQLite3DB& db) {
  std::vector<CString> missing;
  {
    CppSQLite3Query q = db.execQuery(
        u"SELECT name FROM sqlite_master AS t WHERE type='table' AND NOT EXISTS (SELECT 1 FROM "
        u"sqlite_master AS i WHERE i.type='index' AND i.name=t.name||'~DateTime' COLLATE "
        u"NOCASE AND NOT EXISTS (SELECT 1 FROM pragma_index_xinfo(i.name) AS x WHERE x.key "
        u"AND x.desc))");
    for (; !q.eof(); q.nextRow()) {
      CString name = q.getStringField(u"name");
      if (IsSessionTableName(name)) missing.push_back(name);
    }
  }
  if (missing.empty()) return;
  // A file another program holds busy opens all the same: the indexes come next time.
  try {
    db.execDML(u"BEGIN IMMEDIATE");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return;
  }
  for (const CString& name : missing) {
    try {
      db.execDML(u"SAVEPOINT reindex");
      db.execDML(u"DROP INDEX IF EXISTS " + DateTimeIndex(name));
      db.execDML(CreateIndexSql(name));
      db.execDML(u"RELEASE reindex");
    } catch (const CppSQLite3Exception& error) {
      LogSqlError(error);  // a table not of ours (no DateTime column) stays as it is
      try {
        db.execDML(u"ROLLBACK TO reindex");
        db.execDML(u"RELEASE reindex");
      } catch (const CppSQLite3Exception&) {
      }
    }
  }
  try {
    db.execDML(u"COMMIT");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    RollBack(db);
  }
}

void RollBack(CppSQLite3DB& db) {
  try {
    db.execDML(u"ROLLBACK");
  } catch (const CppSQLite3Exception&) {
    // nothing was open
  }
}

bool IsSqliteInternal(const CString& name) { return name.Left(7).CompareNoCase(u"sqlite_") == 0; }

// Conversations arrive from peers: only a session id in the form of one names a table.
bool CheckSessionId(const CString& sessionId) {
  if (IsSessionTableName(sessionId)) return true;
  LogText(u"Refused session id as table name : " + sessionId.Left(200));
  return false;
}

// How many rows of the conversation have the id (0 without its table).
int CountStored(CppSQLite3DB& db, const CString& sessionId, const CString& msgId) {
  if (!TableExists(db, sessionId)) return 0;
  CppSQLite3Statement count = db.cachedStatement(CountSql(sessionId));
  return CountById(count, msgId);
}

// The stored message with the id, as a reader sees it; 0 when there is none.
int ReadById(CppSQLite3DB& db, const CString& sessionId, const CString& msgId, ImMsg& out) {
  if (!TableExists(db, sessionId)) return 0;
  CppSQLite3Statement stmt =
      db.cachedStatement(u"SELECT Data FROM " + Table(sessionId) + u" WHERE Id=? LIMIT 1");
  stmt.bind(1, msgId.GetString());
  std::vector<ImMsg> found;
  if (ReadMessages(stmt, found, true) == 0) return 0;
  out = std::move(found.front());
  return 1;
}

}  // namespace

CStorage_Im::CStorage_Im()
    : worker_(std::make_shared<WorkerConnection>()), uiThread_(std::this_thread::get_id()) {
  db_.setBusyTimeout(kBusyTimeoutMs);
  worker_->db.setBusyTimeout(kBusyTimeoutMs);
  index_.SetReadiness(searchReady_);
  worker_->index.SetReadiness(searchReady_);
}

CStorage_Im::~CStorage_Im() {
  flushToken_->store = nullptr;
  CommitGroup();  // the dispatcher may be gone: no thread check
}

// The index's part of a write (its pending rows, counts and times) goes in the same
// transaction; when it fails the message is stored all the same, and the conversation's
// index is built again before it answers (also after a restart, where the file takes
// the mark). An error that ended the whole transaction has taken the write along:
// that one is the write's failure.
template <typename F>
void CStorage_Im::KeepIndex(CppSQLite3DB& db, const CString& sessionId, F&& f) {
  try {
    if (f()) builder_.IndexSoon();
  } catch (const CppSQLite3Exception& error) {
    if (sqlite3_get_autocommit(db.handle())) throw;
    LogSqlError(error);
    IndexOf(db).Distrust(sessionId);
    // Also in the file, where it still takes this write: a program ending before the
    // rebuild leaves counts the next run's check refuses.
    try {
      IndexOf(db).Invalidate(db, sessionId);
    } catch (const CppSQLite3Exception& again) {
      if (sqlite3_get_autocommit(db.handle())) throw;
      LogSqlError(again);
    }
  }
}

void CStorage_Im::InsertRow(CppSQLite3DB& db, CppSQLite3Statement& insert, const ImMsg& msg,
                            const CString& json) {
  Insert(insert, msg, json);
  MessageSearchIndex& index = IndexOf(db);
  if (!index.IsAttached()) return;
  const int64_t rowid = sqlite3_last_insert_rowid(db.handle());
  KeepIndex(db, msg.SessionId, [&] {
    return index.OnInsert(db, msg.SessionId, rowid, LocalDateTimeToTimestamp(msg.DateTime));
  });
}

void CStorage_Im::UpdateRow(CppSQLite3DB& db, CppSQLite3Statement& update, const ImMsg& msg,
                            const CString& json) {
  Update(update, msg, json);
  MessageSearchIndex& index = IndexOf(db);
  if (!index.IsAttached()) return;
  CppSQLite3Statement find = db.cachedStatement(u"SELECT rowid AS RowKey FROM " +
                                                Table(msg.SessionId) + u" WHERE Id=?");
  find.bind(1, msg.Id.GetString());
  std::vector<int64_t> rows;
  {
    CppSQLite3Query q = find.execQuery();
    for (; !q.eof(); q.nextRow()) rows.push_back(q.getInt64Field(u"RowKey"));
  }
  for (const int64_t row : rows) {
    KeepIndex(db, msg.SessionId, [&] {
      return index.OnUpdate(db, msg.SessionId, row, LocalDateTimeToTimestamp(msg.DateTime));
    });
  }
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

template <typename R, typename F>
R CStorage_Im::WithConnectionFor(uint64_t entered, R failure, F&& f) {
  if (!open_) return failure;
  try {
    if (OnUiThread()) {
      if (!later_.empty() && !laterKept_) FlushLater();
      if (groupOpen_ && !inGroupWrite_) FlushGroup();
      return f(db_);
    }
    // `entered`: the file this call is for; a switch to another user's file while the
    // call waits for the connection makes it fail rather than run on that file.
    if (!entered) return failure;
    if (void (*hook)() = entryHookForTests_) hook();
    std::lock_guard<std::mutex> guard(worker_->lock);
    if (worker_->generation != entered) return failure;
    return f(worker_->db);
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    lastError_ = error.errorCode() & 0xFF;
    return failure;
  }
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
    db_.openStore(path);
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
    worker_->db.openStore(path, CppSQLite3DB::Check::kChecked);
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
    if (!open_) ReportStoreNotOpen(path, error.errorMessage());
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

void CStorage_Im::Clear() {
  WithConnection(0, [this](CppSQLite3DB& db) {
    std::vector<CString> names = TableNames(db);
    IndexOf(db).BeginWrite(db);
    try {
      for (const CString& name : names) {
        if (name.CompareNoCase(kLocalInfo) == 0 || IsSqliteInternal(name)) continue;
        db.execDML(u"DROP TABLE " + Table(name));
      }
      MarksOf(db).Clear();
      db.execDML(u"DELETE FROM LocalInfo");
      IndexOf(db).OnClear(db);
      IndexOf(db).Commit(db);
    } catch (const CppSQLite3Exception&) {
      RollBack(db);
      throw;
    }
    return 0;
  });
}

void CStorage_Im::Set(const ImMsg& msg) {
  if (!CheckSessionId(msg.SessionId)) return;
  CString json;
  serializer_.Serialize(msg, json);
  WithConnection(0, [&](CppSQLite3DB& db) {
    // One commit for the table, its index and the row.
    IndexOf(db).BeginWrite(db);
    try {
      WriteMessage(db, msg, json);
      IndexOf(db).Commit(db);
    } catch (const CppSQLite3Exception&) {
      RollBack(db);
      throw;
    }
    return 0;
  });
}

void CStorage_Im::WriteMessage(CppSQLite3DB& db, const ImMsg& msg, const CString& json) {
  CreateConversationTable(db, msg.SessionId);
  CppSQLite3Statement count = db.cachedStatement(CountSql(msg.SessionId));
  if (CountById(count, msg.Id) > 0) {
    CppSQLite3Statement update = db.cachedStatement(UpdateSql(msg.SessionId));
    UpdateRow(db, update, msg, json);
  } else {
    CppSQLite3Statement insert = db.cachedStatement(InsertSql(msg.SessionId));
    InsertRow(db, insert, msg, json);
  }
}

void CStorage_Im::SetWithLocalInfo(const ImMsg& msg,
                                   const std::vector<std::pair<CString, CString>>& setKeys,
                                   const std::vector<CString>& removeKeys) {
  WriteAlone(msg, setKeys, removeKeys, false);
}

void CStorage_Im::WriteAlone(const ImMsg& msg,
                             const std::vector<std::pair<CString, CString>>& setKeys,
                             const std::vector<CString>& removeKeys, bool storedOnly) {
  const bool storable = CheckSessionId(msg.SessionId);
  CString json;
  if (storable) serializer_.Serialize(msg, json);
  // A message sent meanwhile does not wait for the receipts' writes.
  const KeepLater keep(*this, std::vector<CString>{msg.Id});
  WithConnection(0, [&](CppSQLite3DB& db) {
    IndexOf(db).BeginWrite(db);
    try {
      if (!storedOnly || HasRow(db, msg)) WriteParts(db, msg, json, storable, setKeys, removeKeys);
      IndexOf(db).Commit(db);
    } catch (const CppSQLite3Exception&) {
      RollBack(db);
      throw;
    }
    return 0;
  });
}

void CStorage_Im::WriteParts(CppSQLite3DB& db, const ImMsg& msg, const CString& json,
                             bool storable,
                             const std::vector<std::pair<CString, CString>>& setKeys,
                             const std::vector<CString>& removeKeys) {
  for (const auto& [key, value] : setKeys) WriteLocalInfo(db, msg.Id, CString(), key, value);
  if (storable) WriteMessage(db, msg, json);
  for (const CString& key : removeKeys) RemoveLocalInfo(db, msg.Id, CString(), key);
}

void CStorage_Im::RunFlushTask(void*, void* argument) {
  std::unique_ptr<std::shared_ptr<FlushToken>> token(
      static_cast<std::shared_ptr<FlushToken>*>(argument));
  CStorage_Im* store = (*token)->store;
  if (!store) return;
  store->flushPosted_ = false;
  store->FlushGroup();
}

bool CStorage_Im::OpenGroup() {
  // A failed write may have ended the transaction already (SQLite rolls back on some
  // errors): the group is then over.
  if (groupOpen_ && sqlite3_get_autocommit(db_.handle())) groupOpen_ = false;
  if (groupOpen_) return true;
  if (!flushPosted_) {
    auto* token = new std::shared_ptr<FlushToken>(flushToken_);
    if (!dispatcher_.load()->Post(TaskDelegate(nullptr, &CStorage_Im::RunFlushTask), UiThread,
                                  token, TaskDelegate(), UiThread)) {
      delete token;
      return false;
    }
    flushPosted_ = true;
  }
  try {
    index_.BeginWrite(db_);
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    lastError_ = error.errorCode() & 0xFF;
    return false;
  }
  groupOpen_ = true;
  return true;
}

void CStorage_Im::FlushGroup() {
  if (groupOpen_ && OnUiThread()) CommitGroup();
}

void CStorage_Im::CommitGroup() {
  if (!groupOpen_) return;
  groupOpen_ = false;
  if (sqlite3_get_autocommit(db_.handle())) return;  // rolled back by a failed write
  try {
    index_.Commit(db_);
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    lastError_ = error.errorCode() & 0xFF;
    RollBack(db_);
  }
}

// Receipts come in bursts: one commit for the burst instead of one for each. Each write
// is its own savepoint, so a failing one takes nothing else with it.
void CStorage_Im::SetWithLocalInfoSoon(const ImMsg& msg,
                                       const std::vector<std::pair<CString, CString>>& setKeys,
                                       const std::vector<CString>& removeKeys) {
  WriteSoon(msg, setKeys, removeKeys, false);
}

void CStorage_Im::WriteSoon(const ImMsg& msg,
                            const std::vector<std::pair<CString, CString>>& setKeys,
                            const std::vector<CString>& removeKeys, bool storedOnly) {
  if (!open_ || !dispatcher_ || !OnUiThread() || !OpenGroup()) {
    WriteAlone(msg, setKeys, removeKeys, storedOnly);
    return;
  }
  const bool storable = CheckSessionId(msg.SessionId);
  CString json;
  if (storable) serializer_.Serialize(msg, json);
  inGroupWrite_ = true;
  WithConnection(0, [&](CppSQLite3DB& db) {
    if (storedOnly && !HasRow(db, msg)) return 0;
    db.cachedStatement(u"SAVEPOINT grouped").execDML();
    try {
      WriteParts(db, msg, json, storable, setKeys, removeKeys);
      db.cachedStatement(u"RELEASE grouped").execDML();
    } catch (const CppSQLite3Exception&) {
      if (!sqlite3_get_autocommit(db.handle())) {
        try {
          db.execDML(u"ROLLBACK TO grouped");
          db.execDML(u"RELEASE grouped");
        } catch (const CppSQLite3Exception& error) {
          LogSqlError(error);
        }
      }
      throw;
    }
    return 0;
  });
  inGroupWrite_ = false;
}

bool CStorage_Im::HasRow(CppSQLite3DB& db, const ImMsg& msg) {
  if (!IsSessionTableName(msg.SessionId) || !TableExists(db, msg.SessionId)) return false;
  CppSQLite3Statement count = db.cachedStatement(CountSql(msg.SessionId));
  return CountById(count, msg.Id) > 0;
}

void CStorage_Im::SetWithLocalInfoLater(const ImMsg& msg,
                                        const std::vector<std::pair<CString, CString>>& setKeys,
                                        const std::vector<CString>& removeKeys) {
  // The timer is the UI thread's (Uninit clears it there): other threads never read it.
  if (!open_ || !OnUiThread() || !timer_) {
    WriteSoon(msg, setKeys, removeKeys, true);
    return;
  }
  later_.push_back({msg, setKeys, removeKeys});
  laterIds_.insert(msg.Id);
  laterCall_.Request(timer_, laterDelayMs_);
}

void CStorage_Im::FlushLater() {
  laterCall_.Cancel(timer_);
  if (later_.empty() || !OnUiThread()) return;
  std::vector<LaterWrite> batch;
  batch.swap(later_);  // the writes below find nothing waiting
  laterIds_.clear();
  for (const LaterWrite& write : batch) WriteSoon(write.msg, write.setKeys, write.removeKeys, true);
}

int CStorage_Im::SaveList(const std::vector<ImMsg>& msgs, int updateExisting) {
  return SaveListImpl(msgs, updateExisting, nullptr);
}

int CStorage_Im::SaveListNoting(const std::vector<ImMsg>& msgs, int updateExisting,
                                std::set<std::pair<CString, CString>>& fresh,
                                std::set<std::pair<CString, CString>>* others) {
  return SaveListImpl(msgs, updateExisting, &fresh, others);
}

int CStorage_Im::SaveListImpl(const std::vector<ImMsg>& msgs, int updateExisting,
                              std::set<std::pair<CString, CString>>* fresh,
                              std::set<std::pair<CString, CString>>* others) {
  // By session id in ascending code-unit order, each in its own order.
  std::map<CString, std::vector<const ImMsg*>> bySession;
  for (const ImMsg& msg : msgs) {
    if (CheckSessionId(msg.SessionId))
      bySession[msg.SessionId].push_back(&msg);
    else if (fresh)
      fresh->emplace(msg.SessionId, msg.Id);
  }
  if (bySession.empty()) return 1;
  std::vector<CString> ids;
  ids.reserve(msgs.size());
  for (const ImMsg& msg : msgs) ids.push_back(msg.Id);
  const KeepLater keep(*this, ids);  // nor a message received meanwhile
  return WithConnection(0, [&](CppSQLite3DB& db) {
    // IMMEDIATE: the write lock is taken (waiting for the other connection) at
    // the start; a deferred transaction that reads first could be refused at its
    // first write without waiting, and the batch would be lost.
    IndexOf(db).BeginWrite(db);
    try {
      for (const auto& [sessionId, list] : bySession) {
        CreateConversationTable(db, sessionId);
        CppSQLite3Statement count = db.cachedStatement(CountSql(sessionId));
        CppSQLite3Statement update = db.cachedStatement(UpdateSql(sessionId));
        CppSQLite3Statement insert = db.cachedStatement(InsertSql(sessionId));
        for (const ImMsg* msg : list) {
          CString json;
          if (CountById(count, msg->Id) < 1) {
            serializer_.Serialize(*msg, json);
            InsertRow(db, insert, *msg, json);
            if (fresh) fresh->emplace(sessionId, msg->Id);
          } else if (updateExisting != kRewriteSameMessage) {
            if (updateExisting) {
              serializer_.Serialize(*msg, json);
              UpdateRow(db, update, *msg, json);
            }
          } else if (IsCopyOfStored(db, *msg)) {
            serializer_.Serialize(*msg, json);
            UpdateRow(db, update, *msg, json);
          } else if (others) {
            others->emplace(sessionId, msg->Id);
          }
        }
      }
      IndexOf(db).Commit(db);
    } catch (const CppSQLite3Exception&) {
      RollBack(db);
      throw;
    }
    return 1;
  });
}

int CStorage_Im::Get(const CString& sessionId, const CString& msgId, ImMsg& out) {
  if (!IsSessionTableName(sessionId)) return 0;
  return WithConnection(0, [&](CppSQLite3DB& db) { return ReadById(db, sessionId, msgId, out); });
}

int CStorage_Im::Exists(const CString& sessionId, const CString& msgId) {
  if (!IsSessionTableName(sessionId)) return 0;
  return WithConnection(0, [&](CppSQLite3DB& db) { return CountStored(db, sessionId, msgId); });
}

void CStorage_Im::GetPage(const CString& sessionId, const Poco::LocalDateTime& time,
                          std::vector<ImMsg>& out, int offset, int count, int before) {
  ReadPage(sessionId, time, out, nullptr, offset, count, before);
}

void CStorage_Im::GetPageByType(const CString& sessionId, const Poco::LocalDateTime& time,
                                std::vector<ImMsg>& out, const CString& itemType, int offset,
                                int count, int before) {
  ReadPage(sessionId, time, out, &itemType, offset, count, before);
}

// Rows at or before (or at or after) the time, in DateTime order with ties in
// insertion order, from the offset on. A page that follows one read before, with the
// file unchanged in between, starts after that page's last row (found through the
// index at once) instead of stepping over `offset` rows: the same rows either way.
void CStorage_Im::ReadPage(const CString& sessionId, const Poco::LocalDateTime& time,
                           std::vector<ImMsg>& out, const CString* itemType, int offset, int count,
                           int before) {
  out.clear();
  if (!IsSessionTableName(sessionId) || !PageBounds(offset, count)) return;
  // Filled in place: a message's move may copy (its time has no noexcept move).
  out.reserve(std::min(count, 1000));
  WithConnection(0, [&](CppSQLite3DB& db) {
    ReadTransaction snapshot(db);
    int64_t dataVersion = 0, changes = 0;
    ReadVersion(db, dataVersion, changes);
    PageMarks& marks = MarksOf(db);
    // The table found by a read of the same content is there still.
    if (!marks.TableKnown(sessionId, dataVersion, changes)) {
      if (!TableExists(db, sessionId)) return 0;
      marks.RememberTable(sessionId, dataVersion, changes);
    }
    if (marks.Utf8() < 0) marks.RememberUtf8(KeepsUtf8(db));
    const bool utf8 = marks.Utf8() == 1;
    const PageShape shape{sessionId, itemType != nullptr, itemType ? *itemType : CString(),
                          LocalDateTimeToTimestamp(time), before};
    const CString head = u"SELECT rowid AS RowKey, DateTime, Data FROM " + Table(sessionId);
    const CString typeCondition = itemType ? u" AND " + TypeCondition(*itemType) : CString();
    const CString order = PageOrder(before);
    const bool keyed = offset > 0;
    PageRead read;
    if (const PageKey* after = keyed ? marks.Find(shape, offset, dataVersion, changes) : nullptr) {
      CppSQLite3Statement stmt = db.cachedStatement(
          head + (before ? u" WHERE DateTime<=? AND NOT (DateTime=? AND rowid>=?)"
                         : u" WHERE DateTime>=? AND NOT (DateTime=? AND rowid<=?)") +
          typeCondition + order + u" LIMIT ?");
      stmt.bind(1, static_cast<long long>(after->time));
      stmt.bind(2, static_cast<long long>(after->time));
      stmt.bind(3, static_cast<long long>(after->row));
      int next = itemType ? BindTypePatterns(stmt, 4, *itemType) : 4;
      stmt.bind(next, count);
      read = ReadPageRows(stmt, out, false, utf8);
    } else {
      CppSQLite3Statement stmt =
          db.cachedStatement(head + (before ? u" WHERE DateTime<=?" : u" WHERE DateTime>=?") +
                             typeCondition + order + u" LIMIT ?, ?");
      stmt.bind(1, static_cast<long long>(shape.time));
      int next = itemType ? BindTypePatterns(stmt, 2, *itemType) : 2;
      // One row more in front: its key marks this offset for the next read of it.
      stmt.bind(next, keyed ? offset - 1 : offset);
      stmt.bind(next + 1, keyed ? static_cast<long long>(count) + 1 : count);
      read = ReadPageRows(stmt, out, keyed, utf8);
      if (keyed && read.sawFirst) marks.Remember(shape, offset, read.first, dataVersion, changes);
    }
    // The next page's offset, unless it is beyond what an offset can say.
    if (read.rows == count && offset <= std::numeric_limits<int>::max() - read.rows) {
      marks.Remember(shape, offset + read.rows, read.last, dataVersion, changes);
    }
    return 0;
  });
}

void CStorage_Im::GetFiles(const CString& sessionId, const CString& itemType,
                           std::vector<ImMsg>& out) {
  out.clear();
  if (!IsSessionTableName(sessionId)) return;
  WithConnection(0, [&](CppSQLite3DB& db) {
    if (!TableExists(db, sessionId)) return 0;
    CppSQLite3Statement stmt =
        db.compileStatement(u"SELECT Data FROM " + Table(sessionId) + u" WHERE " +
                            TypeCondition(itemType) + PageOrder(1));
    BindTypePatterns(stmt, 1, itemType);
    return ReadMessages(stmt, out, true);
  });
}

// The index's hits (each candidate checked with the plain condition on its row), in the
// plain query's order; the page's messages are then read. A candidate whose row is gone
// or newer than the index says means the conversation's index is stale (`stale`): it is
// to be built again. False (also while the index is not ready): the plain query
// answers.
bool CStorage_Im::ReadIndexedHits(CppSQLite3DB& db, const CString& sessionId, const CString& text,
                                  const CString& pattern, int offset, int count,
                                  std::vector<ImMsg>& out, bool& stale) {
  out.clear();
  MessageSearchIndex& index = IndexOf(db);
  if (!index.IsAttached()) return false;
  if (!index.IsReady(db, sessionId)) {
    builder_.Request(sessionId, Table(sessionId));  // the plain query meanwhile
    return false;
  }
  CppSQLite3Statement check = db.cachedStatement(
      u"SELECT DateTime, TextOnly LIKE ? ESCAPE '&' AS Hit FROM " + Table(sessionId) +
      u" WHERE rowid=?");
  const MessageSearchIndex::ReadRow read = [&](int64_t rowid) {
    MessageSearchIndex::Row row;
    check.bind(1, pattern.GetString());
    check.bind(2, static_cast<long long>(rowid));
    CppSQLite3Query q = check.execQuery();
    if (q.eof()) return row;
    row.exists = true;
    row.dateTime = q.getInt64At(0, INT64_MIN);  // NULL sorts below every time
    row.hit = q.getInt64At(1) == 1;
    return row;
  };
  std::vector<int64_t> hits;
  // The hits up to the page's end; all of them when that is beyond what an int says.
  const int64_t end = static_cast<int64_t>(offset) + count;
  const int page = end > std::numeric_limits<int>::max() ? -1 : static_cast<int>(end);
  switch (index.Hits(db, sessionId, text, page, read, hits)) {
    case MessageSearchIndex::Answer::kHits:
      break;
    case MessageSearchIndex::Answer::kStale:
      stale = true;
      return false;
    case MessageSearchIndex::Answer::kNone:
      return false;
  }
  CppSQLite3Statement data =
      db.cachedStatement(u"SELECT Data FROM " + Table(sessionId) + u" WHERE rowid=?");
  for (size_t i = static_cast<size_t>(offset); i < hits.size(); ++i) {
    data.bind(1, static_cast<long long>(hits[i]));
    CppSQLite3Query q = data.execQuery();
    if (q.eof()) continue;
    ImMsg msg;
    if (ImMsgFromJson(q.getStringField(u"Data"), msg)) out.push_back(std::move(msg));
  }
  return true;
}

void CStorage_Im::SearchTextPage(const CString& text, std::vector<ImMsg>& out,
                                 const CString& sessionId, int offset, int count) {
  out.clear();
  if (!IsSessionTableName(sessionId) || !PageBounds(offset, count)) return;
  WithConnection(0, [&](CppSQLite3DB& db) {
    if (!TableExists(db, sessionId)) return 0;
    const CString pattern = MakeSearchPattern(text);
    bool answered = false, stale = false;
    {
      // The index and its pending rows as of one moment, whoever takes the rows in.
      std::optional<ReadTransaction> snapshot;
      if (sqlite3_get_autocommit(db.handle())) {
        snapshot.emplace(db);
        IndexOf(db).TakeSnapshots(db);
      }
      answered = ReadIndexedHits(db, sessionId, text, pattern, offset, count, out, stale);
    }
    if (stale) {
      // Written once the snapshot is over: a read transaction could not always write.
      try {
        IndexOf(db).Invalidate(db, sessionId);
      } catch (const CppSQLite3Exception& error) {
        LogSqlError(error);
        IndexOf(db).Distrust(sessionId);
      }
      builder_.Request(sessionId, Table(sessionId));
    }
    if (answered) return static_cast<int>(out.size());
    // Short texts, dense matches, no usable index: the plain query.
    CppSQLite3Statement stmt = db.cachedStatement(
        u"SELECT Data FROM " + Table(sessionId) +
        u" WHERE TextOnly LIKE ? ESCAPE '&' ORDER BY DateTime DESC, rowid DESC LIMIT ?, ?");
    stmt.bind(1, pattern.GetString());
    stmt.bind(2, offset);
    stmt.bind(3, count);
    return ReadMessages(stmt, out, false);
  });
}

void CStorage_Im::SearchText(const CString& text, std::vector<ImMsg>& out, int count) {
  out.clear();
  if (count <= 0) return;
  WithConnection(0, [&](CppSQLite3DB& db) {
    CString pattern = MakeSearchPattern(text);
    int wanted = count;
    for (const CString& name : TableNames(db)) {
      if (wanted <= 0) break;
      if (name.CompareNoCase(kLocalInfo) == 0 || !IsSessionTableName(name)) continue;
      CppSQLite3Statement stmt = db.compileStatement(
          u"SELECT Data FROM " + Table(name) +
          u" WHERE TextOnly LIKE ? ESCAPE '&' ORDER BY DateTime DESC, rowid DESC LIMIT ?");
      stmt.bind(1, pattern.GetString());
      stmt.bind(2, wanted);
      wanted -= ReadMessages(stmt, out, false, wanted);
    }
    return 0;
  });
}

void CStorage_Im::Delete(const CString& sessionId, const CString& msgId) {
  if (!CheckSessionId(sessionId)) return;
  WithConnection(0, [&](CppSQLite3DB& db) {
    if (!TableExists(db, sessionId)) return 0;
    IndexOf(db).BeginWrite(db);
    try {
      CppSQLite3Statement find =
          db.compileStatement(u"SELECT rowid AS RowKey FROM " + Table(sessionId) + u" WHERE Id=?");
      find.bind(1, msgId.GetString());
      std::vector<int64_t> rows;
      {
        CppSQLite3Query q = find.execQuery();
        for (; !q.eof(); q.nextRow()) rows.push_back(q.getInt64Field(u"RowKey"));
      }
      CppSQLite3Statement stmt =
          db.compileStatement(u"DELETE FROM " + Table(sessionId) + u" WHERE Id=?");
      stmt.bind(1, msgId.GetString());
      stmt.execDML();
      MessageSearchIndex& index = IndexOf(db);
      for (int64_t row : rows) {
        KeepIndex(db, sessionId, [&] { return index.OnDelete(db, sessionId, row); });
      }
      IndexOf(db).Commit(db);
    } catch (const CppSQLite3Exception&) {
      RollBack(db);
      throw;
    }
    return 0;
  });
}

void CStorage_Im::DropSession(const CString& sessionId) {
  if (!CheckSessionId(sessionId)) return;
  WithConnection(0, [&](CppSQLite3DB& db) {
    IndexOf(db).BeginWrite(db);
    try {
      db.execDML(u"DROP TABLE IF EXISTS " + Table(sessionId));
      MarksOf(db).Clear();  // a drop need not count as a change of this connection
      IndexOf(db).OnDrop(db, sessionId);
      IndexOf(db).Commit(db);
    } catch (const CppSQLite3Exception&) {
      RollBack(db);
      throw;
    }
    return 0;
  });
}

void CStorage_Im::SetLocalInfo(const CString& msgId, const CString& itemId, const CString& key,
                               const CString& value) {
  WithConnection(0, [&](CppSQLite3DB& db) { return WriteLocalInfo(db, msgId, itemId, key, value); });
}

int CStorage_Im::WriteLocalInfo(CppSQLite3DB& db, const CString& msgId, const CString& itemId,
                                const CString& key, const CString& value) {
  CppSQLite3Statement count = db.cachedStatement(
      u"SELECT COUNT(*) AS n FROM LocalInfo WHERE MsgId=? AND ItemId=? AND Key=?");
  count.bind(1, msgId.GetString());
  count.bind(2, itemId.GetString());
  count.bind(3, key.GetString());
  int rows = 0;
  {
    CppSQLite3Query q = count.execQuery();
    rows = q.eof() ? 0 : q.getIntField(u"n");
  }
  CppSQLite3Statement write = db.cachedStatement(
      rows > 0 ? u"UPDATE LocalInfo SET Value=? WHERE MsgId=? AND ItemId=? AND Key=?"
               : u"INSERT INTO LocalInfo(Value, MsgId, ItemId, Key) VALUES(?, ?, ?, ?)");
  write.bind(1, value.GetString());
  write.bind(2, msgId.GetString());
  write.bind(3, itemId.GetString());
  write.bind(4, key.GetString());
  return write.execDML();
}

int CStorage_Im::GetLocalInfo(const CString& msgId, const CString& itemId, const CString& key,
                              CString& value) {
  return WithConnection(0, [&](CppSQLite3DB& db) {
    CppSQLite3Statement stmt = db.cachedStatement(
        u"SELECT Value FROM LocalInfo WHERE MsgId=? AND ItemId=? AND Key=? LIMIT 1");
    stmt.bind(1, msgId.GetString());
    stmt.bind(2, itemId.GetString());
    stmt.bind(3, key.GetString());
    CppSQLite3Query q = stmt.execQuery();
    if (q.eof()) return 0;
    value = q.getStringField(u"Value");
    return 1;
  });
}

void CStorage_Im::DeleteLocalInfoOfMsg(const CString& msgId) {
  WithConnection(0, [&](CppSQLite3DB& db) {
    CppSQLite3Statement stmt = db.cachedStatement(u"DELETE FROM LocalInfo WHERE MsgId=?");
    stmt.bind(1, msgId.GetString());
    return stmt.execDML();
  });
}

void CStorage_Im::DeleteLocalInfo(const CString& msgId, const CString& itemId, const CString& key) {
  WithConnection(0, [&](CppSQLite3DB& db) { return RemoveLocalInfo(db, msgId, itemId, key); });
}

int CStorage_Im::RemoveLocalInfo(CppSQLite3DB& db, const CString& msgId, const CString& itemId,
                                 const CString& key) {
  CppSQLite3Statement stmt =
      db.cachedStatement(u"DELETE FROM LocalInfo WHERE MsgId=? AND ItemId=? AND Key=?");
  stmt.bind(1, msgId.GetString());
  stmt.bind(2, itemId.GetString());
  stmt.bind(3, key.GetString());
  return stmt.execDML();
}

void CStorage_Im::GetLocalInfoMsgIds(const CString& key, std::vector<CString>& out) {
  out.clear();
  WithConnection(0, [&](CppSQLite3DB& db) {
    CppSQLite3Statement stmt =
        db.cachedStatement(u"SELECT DISTINCT MsgId FROM LocalInfo WHERE Key=? AND (ItemId='' OR ItemId IS NULL)");
    stmt.bind(1, key.GetString());
    CppSQLite3Query q = stmt.execQuery();
    for (; !q.eof(); q.nextRow()) out.push_back(q.getStringField(u"MsgId"));
    return 0;
  });
}

int CStorage_Im::FindById(const CString& msgId, ImMsg& out) {
  // Every look-up in the file the call came in for; the connection is taken for one
  // table at a time.
  const uint64_t entered = callGeneration_;
  std::vector<CString> tables;
  WithConnectionFor(entered, 0, [&](CppSQLite3DB& db) {
    for (const CString& name : TableNames(db)) {
      if (name.CompareNoCase(kLocalInfo) != 0 && IsSessionTableName(name)) tables.push_back(name);
    }
    return 0;
  });
  for (const CString& table : tables) {
    if (WithConnectionFor(entered, 0, [&](CppSQLite3DB& db) {
          return CountStored(db, table, msgId) && ReadById(db, table, msgId, out) ? 1 : 0;
        })) {
      return 1;
    }
  }
  return 0;
}

bool CStorage_Im::SearchIndexReadyForTests(const CString& sessionId) {
  return WithConnection(false,
                        [&](CppSQLite3DB& db) { return IndexOf(db).IsReady(db, sessionId); });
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
