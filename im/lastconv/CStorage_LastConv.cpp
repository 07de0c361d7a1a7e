/*
 * Keeps one row per conversation in an SQLite table, plus a table of pinned ids mirrored in pins_.
 * New rows go through WriteRows, which lets a stored newer row stand and stamps the pin state.
 * Writes made in one turn of the thread can share a transaction that OpenGroup begins and
 * FlushGroup commits, while rows from SetRecordsLater first wait in later_ for a timer. Reading,
 * deleting, pinning and closing therefore run FlushLater and then FlushGroup, in that order,
 * because writing the waiting rows may itself open a group.
 */
#include "im/lastconv/CStorage_LastConv.h"

#include <algorithm>
#include <map>
#include <set>

#include <sqlite3.h>

#include "core/dispatch/ITrdDispatch.h"
#include "core/log/Log.h"
#include "core/log/LogSqlError.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "core/text/LocalDateTimes.h"
#include "platform/base/MessageLoop.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/SessionRecords.h"

namespace {

constexpr char16_t kConvFile[] = u"Conv.db";
constexpr char16_t kFileMark[] = u"[文件]";

CString Text(const char16_t* value) { return value ? CString(value) : CString(); }

// Columns are read by name. LastConvV1 rows are read with hasInnerId false and keep an empty
// innerId.
NormalRecord ReadRow(const CppSQLite3Query& q, bool hasInnerId) {
  NormalRecord row;
  row.id = Text(q.getStringField(u"Id"));
  if (hasInnerId) row.innerId = Text(q.getStringField(u"InnerId"));
  row.originalName = Text(q.getStringField(u"Name"));
  row.content = Text(q.getStringField(u"Content"));
  row.idType = q.getIntField(u"Type", 0);
  row.endTime = TimestampToLocalDateTime(q.getInt64Field(u"Date", 0));
  row.isTop = q.getIntField(u"IsTop", 0);
  return row;
}

// Called from catch blocks, so a failing ROLLBACK is only logged: SQLite may have ended the
// transaction already, and a new exception would replace the one being handled.
void RollBack(CppSQLite3DB& db) {
  try {
    db.execDML(u"ROLLBACK");
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

}  // namespace

CStorage_LastConv::~CStorage_LastConv() {
  // A flush task may still be posted. It shares the token, finds the null store and returns
  // without touching the destroyed object.
  flushToken_->store = nullptr;
  FlushGroup();
}

void CStorage_LastConv::Init() {
  if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(static_cast<IDb*>(this));
  // Either module may be absent: without a dispatcher OpenGroup refuses and each write commits by
  // itself, and without a timer SetRecordsLater writes at once.
  dispatcher_ = GetModule<ITrdDispatch>();
  timer_ = GetModule<ITimer>();
}

void CStorage_LastConv::Uninit() {
  // Must come before timer_ is cleared, since FlushLater cancels the delayed call through it.
  FlushLater();
  FlushGroup();
  timer_ = nullptr;
}

void CStorage_LastConv::SetRecordsLater(const std::vector<ImMsg>& msgs) {
  if (!open_ || !timer_) {
    std::vector<NormalRecord> rows;
    for (const ImMsg& m : msgs) rows.push_back(RowFromMessage(m));
    WriteRows(rows, true, true);
    return;
  }
  for (const ImMsg& m : msgs) later_.push_back(RowFromMessage(m));
  laterCall_.Request(timer_, laterDelayMs_);
}

void CStorage_LastConv::FlushLater() {
  laterCall_.Cancel(timer_);
  if (later_.empty()) return;
  std::vector<NormalRecord> rows;
  // The list is emptied before writing: WriteRows fires OnChanged, and a handler that calls back
  // into the store runs FlushLater again, which must not find the same rows.
  rows.swap(later_);
  WriteRows(rows, true, true);
}

// The argument is a heap-allocated shared_ptr that this call owns and frees on each path. The
// token it points to can outlive the store.
void CStorage_LastConv::RunFlushTask(void*, void* argument) {
  std::unique_ptr<std::shared_ptr<FlushToken>> token(
      static_cast<std::shared_ptr<FlushToken>*>(argument));
  CStorage_LastConv* store = (*token)->store;
  if (!store) return;
  // Reset first, so that the next group schedules a commit of its own.
  store->flushPosted_ = false;
  store->FlushGroup();
}

bool CStorage_LastConv::OpenGroup() {
  if (!dispatcher_) return false;
  // A failed write may have ended the transaction (SQLite rolls back on some errors).
  if (groupOpen_ && sqlite3_get_autocommit(db_.handle())) groupOpen_ = false;
  if (groupOpen_) return true;
  // A flush can still be scheduled although its group was committed early, for example by
  // LoadRecent. That flush then serves the new group too, and no second one is posted.
  if (!flushPosted_) {
    // Committed once the thread has handled the events at hand, without waking it again;
    // by a posted task where the thread runs no event loop.
    const bool atTurnEnd = RunAtTurnEnd(
        [token = flushToken_] { RunFlushTask(nullptr, new std::shared_ptr<FlushToken>(token)); });
    if (!atTurnEnd) {
      auto* token = new std::shared_ptr<FlushToken>(flushToken_);
      if (!dispatcher_->Post(TaskDelegate(nullptr, &CStorage_LastConv::RunFlushTask), UiThread,
                             token, TaskDelegate(), UiThread)) {
        // The refused post did not take the token over. Returning false makes WriteRows use a
        // transaction of its own, as nothing would commit a group.
        delete token;
        return false;
      }
    }
    flushPosted_ = true;
  }
  // Begun only after the commit is scheduled, so an open group has a flush coming. If BEGIN fails,
  // that flush finds groupOpen_ false and does nothing.
  try {
    db_.cachedStatement(u"BEGIN").execDML();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return false;
  }
  groupOpen_ = true;
  return true;
}

void CStorage_LastConv::FlushGroup() {
  if (!groupOpen_) return;
  groupOpen_ = false;
  // Autocommit being on means that SQLite has already ended the transaction, and a COMMIT would
  // only raise an error.
  if (!db_.isOpen() || sqlite3_get_autocommit(db_.handle())) return;
  try {
    db_.cachedStatement(u"COMMIT").execDML();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail inside
    // it.
    RollBack(db_);
  }
}

int CStorage_LastConv::Open() {
  // No separator is added, so UserDir has to end with one.
  return OpenFile(CurrentLoginInfo().UserDir + kConvFile);
}

int CStorage_LastConv::OpenFile(const CString& path) {
  // Waiting and grouped rows belong to the file open until now, so they are written before the
  // switch.
  FlushLater();
  FlushGroup();
  try {
    if (db_.isOpen()) db_.close();
    open_ = false;
    db_.setBusyTimeout(kBusyTimeoutMs);
    db_.openStore(path.GetString(), CppSQLite3DB::Check::kFirst,
                  CppSQLite3DB::Sharing::kThisProcess);
    open_ = true;
    if (!db_.tableExists(u"LastConvV2")) {
      db_.execDML(
          u"CREATE TABLE LastConvV2(Id TEXT UNIQUE, InnerId TEXT, Name TEXT, Content TEXT,"
          u"\t\t\t\tType INT, Date INT, IsTop INT)");
    }
    if (!db_.tableExists(u"LastConvTop")) db_.execDML(u"CREATE TABLE LastConvTop(Id TEXT UNIQUE)");
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    ReportStoreNotOpen(path, e.errorMessage());  // also a file opened but not writable
    return 0;
  }
  // Migrated rows take their pin from LastConvTop, so the pins are known first.
  ReloadPins();
  Migrate();
  ReloadPins();
  return 1;
}

// The presence of LastConvV1 marks a migration still to be done; once it is dropped, later
// openings return at the first check. Rows already in LastConvV2 that are newer than the copied
// ones survive through the date test in WriteRows.
void CStorage_LastConv::Migrate() {
  try {
    if (!db_.tableExists(u"LastConvV1")) return;
    std::vector<NormalRecord> rows;
    {
      // The inner block ends the query before the tables are dropped, since SQLite refuses DROP
      // TABLE while a statement is still reading.
      CppSQLite3Query q = db_.execQuery(u"SELECT * FROM LastConvV1");
      for (; !q.eof(); q.nextRow()) rows.push_back(ReadRow(q, false));
    }
    // The old tables go only once every row is copied: a failed copy is tried
    // again at the next opening.
    if (!rows.empty() && !WriteRows(rows, false)) {
      LogText(u"LastConv migration failed: the old tables are kept");
      return;
    }
    // No transaction may be open here. That holds because WriteRows ran with mayGroup false and
    // has committed. Both drops succeed or fail together, so after a failure LastConvV1 still
    // marks the work as undone.
    db_.execDML(u"BEGIN");
    try {
      if (db_.execScalar(
              u"SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='LastConv'") > 0) {
        db_.execDML(u"DROP TABLE LastConv");
      }
      db_.execDML(u"DROP TABLE LastConvV1");
      db_.execDML(u"COMMIT");
    } catch (const CppSQLite3Exception&) {
      RollBack(db_);
      throw;
    }
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

void CStorage_LastConv::ReloadPins() {
  pins_.clear();
  if (!open_) return;
  try {
    CppSQLite3Query q = db_.execQuery(u"SELECT * FROM LastConvTop");
    for (; !q.eof(); q.nextRow()) pins_.push_back(Text(q.fieldValue(0)));
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

void CStorage_LastConv::Close() {
  FlushLater();
  FlushGroup();
  try {
    db_.close();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
  open_ = false;
}

void CStorage_LastConv::Clear() {
  // Written first so that the waiting rows are deleted with the rest; left in later_, they would
  // stay queued past the clearing.
  FlushLater();
  FlushGroup();
  if (!open_) return;
  try {
    db_.execDML(u"DELETE FROM LastConvV2");
    db_.execDML(u"DELETE FROM LastConvTop");
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
  pins_.clear();
}

NormalRecord CStorage_LastConv::RowFromMessage(const ImMsg& msg) {
  NormalRecord row;
  row.id = msg.SessionId;
  row.innerId = msg.From;
  row.endTime = msg.DateTime;
  // Only two kinds come from a message: an id containing the chat-room mark gives CHATGROUP_ID,
  // any other MEMBER_ID.
  row.idType = msg.SessionId.Find(kChatRoomMark) >= 0 ? CHATGROUP_ID : MEMBER_ID;
  CString content;
  // Joins the items into one line: a text "a\nb" followed by a file gives "a b[文件]". Items other
  // than files add their text attribute, so a picture shows its placeholder text.
  for (const ImMsgItem& item : msg.CItems) {
    const CString& type = GetItemValue(kAttrType, item);
    if (type == kItemFile || type == kItemMsgFile)
      content += kFileMark;
    else
      content += GetItemValue(kAttrText, item);
  }
  content.Replace(u"\n", u" ");
  row.content = content;
  return row;
}

// Returns 0 when the store is closed or a statement fails, and 1 otherwise, even if rows were
// skipped as outdated. Pass mayGroup false only while no group is open, because BEGIN fails inside
// a transaction.
int CStorage_LastConv::WriteRows(const std::vector<NormalRecord>& given, bool mayGroup,
                                 bool existingOnly) {
  if (!open_) return 0;
  // One row per conversation: of several, the one that would be left (the newest, the
  // later of equals); a burst of one conversation's messages writes it once.
  std::vector<NormalRecord> folded;
  if (given.size() > 1) {
    // Maps an id to its index in folded, so a better row replaces the earlier one in place. Rows A
    // at time 10, B at 11, A at 12 and A at 9 fold to A at 12 and B at 11.
    std::map<CString, size_t> at;
    for (const NormalRecord& row : given) {
      auto [it, added] = at.emplace(row.id, folded.size());
      if (added) {
        folded.push_back(row);
      } else if (LocalDateTimeToTimestamp(folded[it->second].endTime) <=
                 LocalDateTimeToTimestamp(row.endTime)) {
        folded[it->second] = row;
      }
    }
  }
  const std::vector<NormalRecord>& rows = given.size() > 1 ? folded : given;
  try {
    // Two statements per row: the row goes unless it holds a newer message, and the
    // new one is added where none is left (a newer one stays, the new row is ignored).
    CppSQLite3Statement del = db_.cachedStatement(
        u"DELETE FROM LastConvV2 WHERE Id = ?1 AND NOT IFNULL(CAST(Date AS INTEGER) > ?2, 0)");
    // The ignoring relies on Id being UNIQUE. With a stored date of 100, a row dated 90 deletes
    // nothing and its insert is ignored, while one dated 100 replaces the stored row. A stored
    // null date counts as not newer.
    CppSQLite3Statement ins =
        db_.cachedStatement(u"INSERT OR IGNORE INTO LastConvV2 VALUES(?, ?, ?, ?, ?, ?, ?)");
    // In the turn's group (a savepoint of its own), or a transaction of its own.
    const bool grouped = mayGroup && OpenGroup();
    db_.cachedStatement(grouped ? u"SAVEPOINT rows" : u"BEGIN").execDML();
    try {
      for (const NormalRecord& source : rows) {
        if (existingOnly) {
          CppSQLite3Statement has = db_.cachedStatement(u"SELECT 1 FROM LastConvV2 WHERE Id = ?");
          has.bind(1, source.id.GetString());
          if (has.execQuery().eof()) continue;
        }
        const long long date = LocalDateTimeToTimestamp(source.endTime);
        del.bind(1, source.id.GetString());
        del.bind(2, date);
        del.execDML();
        ins.bind(1, source.id.GetString());
        ins.bind(2, source.innerId.GetString());
        ins.bind(3, source.originalName.GetString());
        ins.bind(4, source.content.GetString());
        ins.bind(5, source.idType);
        ins.bind(6, date);
        // The pin comes from pins_, not from source.isTop. The stored row was just deleted, so its
        // own flag is gone.
        ins.bind(7, IsTop(source.id));
        ins.execDML();
      }
      db_.cachedStatement(grouped ? u"RELEASE rows" : u"COMMIT").execDML();
    } catch (const CppSQLite3Exception& e) {
      LogSqlError(e);
      try {
        if (!grouped) {
          db_.execDML(u"ROLLBACK");
        } else if (!sqlite3_get_autocommit(db_.handle())) {
          // ROLLBACK TO undoes this call's rows but leaves the savepoint in place, hence the
          // RELEASE. Rows that earlier calls put into the group stay.
          db_.execDML(u"ROLLBACK TO rows");
          db_.execDML(u"RELEASE rows");
        }
      } catch (const CppSQLite3Exception& e2) {
        LogSqlError(e2);
      }
      return 0;
    }
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return 0;
  }
  // In a group this fires before the commit; a handler that calls LoadRecent commits the group
  // there.
  OnChanged.Fire();
  return 1;
}

int CStorage_LastConv::SetRecords(const std::vector<ImMsg>& msgs) {
  if (!open_) return 0;
  std::vector<NormalRecord> rows;
  rows.reserve(msgs.size());
  // A message given twice (its offline copy and its archive copy) stands at its first
  // place, where the message store keeps it: of equal times, the row takes the one
  // that came last, not a later copy of an earlier one.
  std::set<std::pair<CString, CString>> seen;
  // Messages without an id cannot be compared and are all kept. Given m1, m2 and m1 again with
  // equal times, the second m1 is skipped and m2 supplies the row; otherwise m1 would win as the
  // last of equals.
  for (const ImMsg& m : msgs) {
    if (m.Id.IsEmpty() || seen.insert({m.SessionId, m.Id}).second)
      rows.push_back(RowFromMessage(m));
  }
  // A batch is one transaction already: it joins the turn's group when one is open, and
  // else commits now rather than wake the thread again for the group's commit.
  return WriteRows(rows, groupOpen_);
}

int CStorage_LastConv::SetMsgRecord(const ImMsg& msg) { return SetRecord(RowFromMessage(msg)); }

int CStorage_LastConv::SetRecord(const NormalRecord& row) { return WriteRows({row}); }

void CStorage_LastConv::LoadRecent(std::vector<NormalRecord>& out) {
  FlushLater();
  FlushGroup();
  out.clear();
  if (!open_) return;
  try {
    // The limit repeats kMaxRecent as a literal, so the two must change together. With 3 pinned
    // rows among 60, the result is those 3 and the 47 newest others.
    CppSQLite3Query q = db_.execQuery(
        u"SELECT * FROM (SELECT * FROM LastConvV2 ORDER BY IsTop DESC, Date DESC) LIMIT 50");
    for (; !q.eof(); q.nextRow()) out.push_back(ReadRow(q, true));
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

void CStorage_LastConv::Delete(const CString& sessionId) {
  // With no group left open, the DELETE below commits by itself at once.
  FlushLater();
  FlushGroup();
  if (!open_) return;
  try {
    CppSQLite3Statement del = db_.compileStatement(u"DELETE FROM LastConvV2 WHERE Id = ?");
    del.bind(1, sessionId.GetString());
    del.execDML();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

int CStorage_LastConv::SetTop(const CString& sessionId) {
  FlushLater();
  FlushGroup();
  if (!open_) return 0;
  // A second INSERT of the same id would violate UNIQUE, so an existing pin counts as success.
  if (IsTop(sessionId)) return 1;
  try {
    CppSQLite3Statement ins = db_.compileStatement(u"INSERT INTO LastConvTop VALUES(?)");
    ins.bind(1, sessionId.GetString());
    ins.execDML();
    // Changes nothing when the conversation has no row yet; WriteRows sets the flag once one is
    // written.
    CppSQLite3Statement upd = db_.compileStatement(u"UPDATE LastConvV2 SET IsTop = 1 WHERE Id = ?");
    upd.bind(1, sessionId.GetString());
    upd.execDML();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return 0;
  }
  ReloadPins();
  return 1;
}

void CStorage_LastConv::UnsetTop(const CString& sessionId) {
  FlushLater();
  FlushGroup();
  if (!open_) return;
  try {
    CppSQLite3Statement del = db_.compileStatement(u"DELETE FROM LastConvTop WHERE Id = ?");
    del.bind(1, sessionId.GetString());
    del.execDML();
    CppSQLite3Statement upd = db_.compileStatement(u"UPDATE LastConvV2 SET IsTop = 0 WHERE Id = ?");
    upd.bind(1, sessionId.GetString());
    upd.execDML();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
  // Read back even after a failure, so that pins_ follows what the table really holds.
  ReloadPins();
}

int CStorage_LastConv::IsTop(const CString& sessionId) {
  return std::find(pins_.begin(), pins_.end(), sessionId) != pins_.end() ? 1 : 0;
}
