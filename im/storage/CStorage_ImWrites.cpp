#include <sqlite3.h>

#include <map>

#include "core/log/LogSqlError.h"
#include "core/text/LocalDateTimes.h"
#include "im/storage/CStorage_Im.h"
#include "im/storage/CStorage_ImConnection.h"
#include "im/storage/SessionTableName.h"
#include "im/storage/StoreSchema.h"
#include "platform/base/MessageLoop.h"

using namespace im_storage;

namespace {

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

// Whether the message is a copy of the one stored under its id in its conversation.
bool IsCopyOfStored(CppSQLite3DB& db, const ImMsg& msg) {
  CppSQLite3Statement stmt =
      db.cachedStatement(u"SELECT Data FROM " + Table(msg.SessionId) + u" WHERE Id=? LIMIT 1");
  stmt.bind(1, msg.Id.GetString());
  std::vector<ImMsg> stored;
  // A row that does not parse holds nothing to keep.
  if (ReadMessages(stmt, stored, false) == 0) return true;
  const ImMsg& old = stored.front();
  return old.From == msg.From && old.FromAs == msg.FromAs &&
         old.GetTextOnly() == msg.GetTextOnly() && old.GetItemTypes() == msg.GetItemTypes();
}

}  // namespace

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
  CppSQLite3Statement find =
      db.cachedStatement(u"SELECT rowid AS RowKey FROM " + Table(msg.SessionId) + u" WHERE Id=?");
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

void CStorage_Im::WriteParts(CppSQLite3DB& db, const ImMsg& msg, const CString& json, bool storable,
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
  // The receipts' rewrites that wait join the commit the turn makes anyway.
  if (store->groupOpen_ && !store->later_.empty() && store->OnUiThread()) store->FlushLater();
  store->FlushGroup();
}

bool CStorage_Im::OpenGroup() {
  // A failed write may have ended the transaction already (SQLite rolls back on some
  // errors): the group is then over.
  if (groupOpen_ && sqlite3_get_autocommit(db_.handle())) groupOpen_ = false;
  if (groupOpen_) return true;
  if (!flushPosted_) {
    // Committed once the thread has handled the events at hand, without waking it again;
    // by a posted task where the thread runs no event loop.
    const bool atTurnEnd = RunAtTurnEnd(
        [token = flushToken_] { RunFlushTask(nullptr, new std::shared_ptr<FlushToken>(token)); });
    if (!atTurnEnd) {
      auto* token = new std::shared_ptr<FlushToken>(flushToken_);
      if (!dispatcher_.load()->Post(TaskDelegate(nullptr, &CStorage_Im::RunFlushTask), UiThread,
                                    token, TaskDelegate(), UiThread)) {
        delete token;
        return false;
      }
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
  // A message written meanwhile does not make the receipts' writes that wait.
  const KeepLater keep(*this, std::vector<CString>{msg.Id});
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
  // The message itself, when its write still waits in the turn's group, is committed
  // before the caller tells anyone it is confirmed.
  FlushGroup();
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
    // The write lock is taken (waiting for the other connection) at the start; a
    // deferred transaction that reads first could be refused at its first write without
    // waiting, and the batch would be lost.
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
  WithConnection(0,
                 [&](CppSQLite3DB& db) { return WriteLocalInfo(db, msgId, itemId, key, value); });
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
