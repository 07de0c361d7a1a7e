/*
 * Keeps two lists of ids, contacts and chat rooms, in a per-user SQLite file with one
 * single-column table for each. The database manager gets the store at Init; Open builds the path
 * and leaves the work to OpenFile. Load, Save and Clear do nothing to the database until that has
 * succeeded, and SQL errors end here as a log entry and a return code.
 */
#include "im/cmnconv/CStorage_CmnConversation.h"

#include "core/log/LogSqlError.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "session/records/SessionRecords.h"

namespace {

void ReadIds(CppSQLite3DB& db, const char16_t* sql, std::vector<CString>& out) {
  CppSQLite3Query q = db.execQuery(sql);
  while (!q.eof()) {
    const char16_t* id = q.getStringField(u"Id");
    // A NULL column becomes an empty id, so the row still counts.
    out.push_back(id ? CString(id) : CString());
    q.nextRow();
  }
}

// One compiled insert serves the whole list: execDML resets the statement, so the next id can be
// bound. Duplicate ids give duplicate rows, as the tables have no unique key.
void InsertIds(CppSQLite3DB& db, const char16_t* sql, const std::vector<CString>& ids) {
  CppSQLite3Statement insert = db.compileStatement(sql);
  for (const CString& id : ids) {
    insert.bind(1, id.GetString());
    insert.execDML();
  }
}

}  // namespace

void CStorage_CmnConversation::Init() {
  if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(static_cast<IDb*>(this));
}

int CStorage_CmnConversation::Open() { return OpenFile(CurrentLoginInfo().UserDir + kFileName); }

int CStorage_CmnConversation::OpenFile(const CString& path) {
  // Lets the same object move to another file.
  Close();
  try {
    db_.openStore(path.GetString());
    db_.setBusyTimeout(kBusyTimeoutMs);
    open_ = true;
    if (!db_.tableExists(u"CmnContact")) db_.execDML(u"CREATE TABLE CmnContact(Id TEXT)");
    if (!db_.tableExists(u"CmnGroup")) db_.execDML(u"CREATE TABLE CmnGroup(Id TEXT)");
    return 1;
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    // Also takes back open_, which was set before the tables were made.
    Close();
    ReportStoreNotOpen(path, e.errorMessage());
    return 0;
  }
}

void CStorage_CmnConversation::Close() {
  open_ = false;
  try {
    db_.close();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

void CStorage_CmnConversation::Clear() {
  if (!open_) return;
  try {
    db_.execDML(u"DELETE FROM CmnContact");
    db_.execDML(u"DELETE FROM CmnGroup");
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

int CStorage_CmnConversation::Load(std::vector<CString>& contacts,
                                   std::vector<CString>& chatRooms) {
  contacts.clear();
  chatRooms.clear();
  if (!open_) return -1;
  try {
    ReadIds(db_, u"SELECT Id FROM CmnContact", contacts);
    ReadIds(db_, u"SELECT Id FROM CmnGroup", chatRooms);
    return 1;
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    // If the second read fails, the contacts already read are dropped too.
    contacts.clear();
    chatRooms.clear();
    return -1;
  }
}

int CStorage_CmnConversation::Save(const std::vector<CString>& contacts,
                                   const std::vector<CString>& chatRooms) {
  if (!open_) return -1;
  // Two empty lists leave the stored rows untouched.
  if (contacts.empty() && chatRooms.empty()) return 1;
  try {
    db_.execDML(u"BEGIN");
    db_.execDML(u"DELETE FROM CmnContact");
    db_.execDML(u"DELETE FROM CmnGroup");
    InsertIds(db_, u"INSERT INTO CmnContact VALUES(?)", contacts);
    InsertIds(db_, u"INSERT INTO CmnGroup VALUES(?)", chatRooms);
    db_.execDML(u"COMMIT");
    return 1;
  } catch (const CppSQLite3Exception& e) {
    // ROLLBACK itself throws when BEGIN was what failed; the first error is the one logged.
    try {
      db_.execDML(u"ROLLBACK");
    } catch (const CppSQLite3Exception&) {
    }
    LogSqlError(e);
    return -1;
  }
}
