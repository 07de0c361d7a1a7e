/*
 * Keeps a user's schedules, the months already loaded and the reminders already shown in one
 * SQLite file. Init only registers the store with the database manager; Open opens the file and
 * creates the tables it lacks. The operations run inside Guard, which gives -1 for a closed store
 * or an SQL error. Whole records are written by Upsert, which can preserve the read flag, and read
 * back by ReadRow. ReplaceMonth does its steps in one transaction, so a failure leaves the month
 * as it was.
 */
#include "im/schedule/CStorage_Schedule.h"

#include <map>

#include "core/log/LogSqlError.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "session/records/SessionRecords.h"

namespace {

// ReadRow finds the fields by name, so the order here is free, but each column it reads must be
// listed. Upsert has its own column list, which needs the same change.
constexpr char16_t kColumns[] =
    u"Id, Content, Time, RemindType, RemindBefore, Detail, Creator, Receivers, IsRead";

// Receivers are kept one a line (a JID holds no line break).
CString JoinReceivers(const std::vector<CString>& jids) {
  CString out;
  for (size_t i = 0; i < jids.size(); ++i) {
    if (i) out += u'\n';
    out += jids[i];
  }
  return out;
}

// Undoes JoinReceivers and skips empty lines. For a, line break, b the first pass takes a and
// moves start to 2; the second finds no further break, takes b up to the length 3 and sets start
// to 4, which ends the loop. An empty text gives an empty list.
std::vector<CString> SplitReceivers(const CString& text) {
  std::vector<CString> out;
  int start = 0;
  while (start <= text.GetLength() && !text.IsEmpty()) {
    int end = text.Find(u"\n", start);
    if (end < 0) end = text.GetLength();
    if (end > start) out.push_back(text.Mid(start, end - start));
    start = end + 1;
  }
  return out;
}

// A null pointer from the query becomes an empty string instead of reaching the CString
// constructor.
CString Text(const CppSQLite3Query& q, const char16_t* name) {
  const char16_t* v = q.getStringField(name);
  return v ? CString(v) : CString();
}

// read may be null when the caller has no use for the flag.
ScheduleItem ReadRow(const CppSQLite3Query& q, int* read) {
  ScheduleItem item;
  item.Id = Text(q, u"Id");
  item.Content = Text(q, u"Content");
  item.Time = q.getInt64Field(u"Time");
  item.RemindType = q.getIntField(u"RemindType");
  item.RemindBefore = q.getIntField(u"RemindBefore");
  item.Detail = q.getIntField(u"Detail");
  item.Creator = Text(q, u"Creator");
  item.Receivers = SplitReceivers(Text(q, u"Receivers"));
  if (read) *read = q.getIntField(u"IsRead");
  return item;
}

// Runs body only on an open store and turns its SQL exceptions into a logged -1, so that none
// reaches the caller. Otherwise the result of body is passed on, which is why the bodies return 1,
// or 0 for not found.
template <typename F>
int Guard(bool open, F&& body) {
  if (!open) return -1;
  try {
    return body();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return -1;
  }
}

}  // namespace

void CStorage_Schedule::Init() {
  if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(static_cast<IDb*>(this));
}

int CStorage_Schedule::Open() { return OpenFile(CurrentLoginInfo().UserDir + kFileName); }

// Closes what is open first, so it can be called again for another file. A table is created only
// when it is absent, so existing data stays. Returns 1, or 0 after an SQL error.
int CStorage_Schedule::OpenFile(const CString& path) {
  Close();
  try {
    db_.openStore(path.GetString());
    db_.setBusyTimeout(kBusyTimeoutMs);
    open_ = true;
    if (!db_.tableExists(u"Schedule")) {
      db_.execDML(
          u"CREATE TABLE Schedule(Id TEXT PRIMARY KEY, Content TEXT, Time INTEGER, "
          u"RemindType INTEGER, RemindBefore INTEGER, Detail INTEGER, Creator TEXT, "
          u"Receivers TEXT, IsRead INTEGER)");
      // Serves the Time ranges of QueryRange and ReplaceMonth.
      db_.execDML(u"CREATE INDEX ScheduleTime ON Schedule(Time)");
    }
    if (!db_.tableExists(u"SeenMonth"))
      db_.execDML(u"CREATE TABLE SeenMonth(Month INTEGER PRIMARY KEY)");
    // Keyed by id and moment, so a schedule given another time or offset can be reminded of again.
    if (!db_.tableExists(u"Reminded"))
      db_.execDML(u"CREATE TABLE Reminded(Id TEXT, FireAt INTEGER, PRIMARY KEY(Id, FireAt))");
    return 1;
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    // open_ was set before the tables were made; Close resets it, or Guard would let calls through
    // to a half-prepared file.
    Close();
    ReportStoreNotOpen(path, e.errorMessage());
    return 0;
  }
}

void CStorage_Schedule::Close() {
  // Cleared first, so the store counts as closed even when db_.close throws.
  open_ = false;
  try {
    db_.close();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

void CStorage_Schedule::Clear() {
  Guard(open_, [&] {
    db_.execDML(u"DELETE FROM Schedule");
    db_.execDML(u"DELETE FROM SeenMonth");
    db_.execDML(u"DELETE FROM Reminded");
    return 1;
  });
}

// Expects an open store and lets SQL exceptions through to the caller's Guard. A negative read
// means the stored flag stays: it has to be looked up before the insert, because INSERT OR REPLACE
// removes the old row together with its flag. An unknown id gets 0.
void CStorage_Schedule::Upsert(const ScheduleItem& item, int read) {
  if (read < 0) {
    CppSQLite3Statement find = db_.cachedStatement(u"SELECT IsRead FROM Schedule WHERE Id = ?");
    find.bind(1, item.Id.GetString());
    CppSQLite3Query q = find.execQuery();
    read = q.eof() ? 0 : q.getIntField(u"IsRead");
  }
  CppSQLite3Statement insert = db_.cachedStatement(
      u"INSERT OR REPLACE INTO Schedule(Id, Content, Time, RemindType, RemindBefore, Detail, "
      u"Creator, Receivers, IsRead) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, item.Id.GetString());
  insert.bind(2, item.Content.GetString());
  insert.bind(3, static_cast<long long>(item.Time));
  insert.bind(4, item.RemindType);
  insert.bind(5, item.RemindBefore);
  insert.bind(6, item.Detail);
  insert.bind(7, item.Creator.GetString());
  insert.bind(8, JoinReceivers(item.Receivers).GetString());
  insert.bind(9, read);
  insert.execDML();
}

int CStorage_Schedule::SaveSchedule(const ScheduleItem& item, int read) {
  return Guard(open_, [&] {
    Upsert(item, read);
    return 1;
  });
}

// Returns 1 also when no row has the id; SetRead does the same.
int CStorage_Schedule::DeleteSchedule(const CString& id) {
  return Guard(open_, [&] {
    CppSQLite3Statement del = db_.compileStatement(u"DELETE FROM Schedule WHERE Id = ?");
    del.bind(1, id.GetString());
    del.execDML();
    return 1;
  });
}

// out and read are written only when a row is found.
int CStorage_Schedule::GetSchedule(const CString& id, ScheduleItem& out, int* read) {
  return Guard(open_, [&] {
    CppSQLite3Statement find = db_.cachedStatement(
        (CString(u"SELECT ") + kColumns + u" FROM Schedule WHERE Id = ?").GetString());
    find.bind(1, id.GetString());
    CppSQLite3Query q = find.execQuery();
    if (q.eof()) return 0;
    out = ReadRow(q, read);
    return 1;
  });
}

int CStorage_Schedule::SetRead(const CString& id) {
  return Guard(open_, [&] {
    CppSQLite3Statement set = db_.compileStatement(u"UPDATE Schedule SET IsRead = 1 WHERE Id = ?");
    set.bind(1, id.GetString());
    set.execDML();
    return 1;
  });
}

// The end is exclusive: with consecutive midnights as bounds, an entry at midnight belongs only to
// the day it begins. out is emptied even when the store is closed.
int CStorage_Schedule::QueryRange(int64_t start, int64_t end, std::vector<ScheduleDayEntry>& out) {
  out.clear();
  return Guard(open_, [&] {
    CppSQLite3Statement range = db_.cachedStatement(
        (CString(u"SELECT ") + kColumns +
         u" FROM Schedule WHERE Time >= ? AND Time < ? ORDER BY Id")
            .GetString());
    range.bind(1, static_cast<long long>(start));
    range.bind(2, static_cast<long long>(end));
    CppSQLite3Query q = range.execQuery();
    while (!q.eof()) {
      ScheduleDayEntry entry;
      entry.Item = ReadRow(q, &entry.Read);
      entry.Time = entry.Item.Time;
      out.push_back(std::move(entry));
      q.nextRow();
    }
    return 1;
  });
}

// The order matters: the flags are read first because the delete takes them away with the rows. An
// empty list is valid and leaves the month without entries but seen.
int CStorage_Schedule::ReplaceMonth(int monthKey, int64_t start, int64_t end,
                                    const std::vector<ScheduleItem>& items) {
  return Guard(open_, [&] {
    try {
      db_.execDML(u"BEGIN");
      // Read flags of the ids the month keeps.
      std::map<CString, int> flags;
      {
        // The enclosing block ends this statement and its query before the rows they walk through
        // are deleted.
        CppSQLite3Statement old =
            db_.compileStatement(u"SELECT Id, IsRead FROM Schedule WHERE Time >= ? AND Time < ?");
        old.bind(1, static_cast<long long>(start));
        old.bind(2, static_cast<long long>(end));
        CppSQLite3Query q = old.execQuery();
        while (!q.eof()) {
          flags.emplace(Text(q, u"Id"), q.getIntField(u"IsRead"));
          q.nextRow();
        }
      }
      CppSQLite3Statement del =
          db_.compileStatement(u"DELETE FROM Schedule WHERE Time >= ? AND Time < ?");
      del.bind(1, static_cast<long long>(start));
      del.bind(2, static_cast<long long>(end));
      del.execDML();
      for (const ScheduleItem& item : items) {
        auto flag = flags.find(item.Id);
        // With -1 Upsert looks for the id among the rows outside the deleted range. A schedule
        // moved from March to April still has its March row when April is replaced, so its flag is
        // kept, and that row gives way to the new one because Id is the primary key.
        Upsert(item, flag == flags.end() ? -1 : flag->second);
      }
      CppSQLite3Statement seen =
          db_.compileStatement(u"INSERT OR REPLACE INTO SeenMonth(Month) VALUES(?)");
      seen.bind(1, monthKey);
      seen.execDML();
      db_.execDML(u"COMMIT");
      return 1;
    } catch (const CppSQLite3Exception&) {
      // The rollback can fail too, for instance when BEGIN was what threw. That second error is
      // dropped so that the first one goes on to Guard, which logs it and returns -1.
      try {
        db_.execDML(u"ROLLBACK");
      } catch (const CppSQLite3Exception&) {
      }
      throw;
    }
  });
}

int CStorage_Schedule::IsMonthSeen(int monthKey) {
  return Guard(open_, [&] {
    CppSQLite3Statement find = db_.cachedStatement(u"SELECT Month FROM SeenMonth WHERE Month = ?");
    find.bind(1, monthKey);
    CppSQLite3Query q = find.execQuery();
    return q.eof() ? 0 : 1;
  });
}

// Both bounds are inclusive and apply to the moment of the reminder, not to the start: Time 10000
// with RemindBefore 600 is listed when the range holds 9400. Rows with RemindType 0 are left out,
// and the earliest moment comes first.
int CStorage_Schedule::ListReminders(int64_t from, int64_t to, std::vector<ScheduleItem>& out) {
  out.clear();
  return Guard(open_, [&] {
    CppSQLite3Statement list = db_.cachedStatement(
        (CString(u"SELECT ") + kColumns +
         u" FROM Schedule WHERE RemindType <> 0 AND Time - RemindBefore >= ? AND "
         u"Time - RemindBefore <= ? ORDER BY Time - RemindBefore, Id")
            .GetString());
    list.bind(1, static_cast<long long>(from));
    list.bind(2, static_cast<long long>(to));
    CppSQLite3Query q = list.execQuery();
    while (!q.eof()) {
      out.push_back(ReadRow(q, nullptr));
      q.nextRow();
    }
    return 1;
  });
}

// fireAt has to be the same value MarkReminded was given, as the match is exact.
int CStorage_Schedule::IsReminded(const CString& id, int64_t fireAt) {
  return Guard(open_, [&] {
    CppSQLite3Statement find =
        db_.cachedStatement(u"SELECT Id FROM Reminded WHERE Id = ? AND FireAt = ?");
    find.bind(1, id.GetString());
    find.bind(2, static_cast<long long>(fireAt));
    CppSQLite3Query q = find.execQuery();
    return q.eof() ? 0 : 1;
  });
}

// Marking the same moment twice still returns 1: OR IGNORE skips the duplicate that the primary
// key would reject.
int CStorage_Schedule::MarkReminded(const CString& id, int64_t fireAt) {
  return Guard(open_, [&] {
    CppSQLite3Statement mark =
        db_.cachedStatement(u"INSERT OR IGNORE INTO Reminded(Id, FireAt) VALUES(?, ?)");
    mark.bind(1, id.GetString());
    mark.bind(2, static_cast<long long>(fireAt));
    mark.execDML();
    return 1;
  });
}
