/*
 * Keeps call records in an SQLite file and reads them back by id, by party or by page. Init
 * registers the store with the database manager, and Open builds the path from the session before
 * OpenFile opens the file, creates the table if needed and upgrades it. The other operations check
 * open_ first and do nothing, or return a failure value, while it is false. SQLite exceptions are
 * logged here and don't reach callers, who see a return value or an unfilled list.
 */
#include "telephony/call/CStorage_Call.h"

#include "core/log/LogSqlError.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "session/usersession/IData_UserSession.h"

namespace {
constexpr char16_t kCallFile[] = u"Call.db";

CString Text(const char16_t* value) { return value ? CString(value) : CString(); }

// Pages and a party's calls order the calls alike: newest first, calls of one time in the
// order they were stored. A party's calls are those among the newest kNewestCallsRead, so
// the call list's page and a line's own read agree.
constexpr char16_t kPartyCalls[] =
    u"SELECT * FROM (SELECT rowid AS Seq, * FROM CallRecord ORDER BY StartTime DESC, rowid "
    u"LIMIT ?) WHERE ContactId=? %s ORDER BY StartTime DESC, Seq";

// Columns are fetched by name, so the extra Seq column of kPartyCalls does no harm.
CallStateInfo ReadRow(const CppSQLite3Query& q) {
  CallStateInfo row;
  row.Id = Text(q.getStringField(u"Id"));
  row.Number = Text(q.getStringField(u"Number"));
  row.ContactId = Text(q.getStringField(u"ContactId"));
  row.StartTime = q.getInt64Field(u"StartTime", 0);
  row.Type = q.getIntField(u"Type", 0);
  row.TimeLen = q.getIntField(u"TimeLen", 0);
  return row;
}
}  // namespace

void CStorage_Call::Init() {
  if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(static_cast<IDb*>(this));
}

int CStorage_Call::Open() {
  IData_UserSession* session = GetModule<IData_UserSession>();
  if (!session) return 0;
  return OpenFile(session->GetLoginInfo().UserDir + kCallFile);
}

int CStorage_Call::OpenFile(const CString& path) {
  try {
    if (db_.isOpen()) db_.close();
    // Cleared before the attempt, so a failed open leaves the other methods refusing work.
    open_ = false;
    db_.setBusyTimeout(kBusyTimeoutMs);
    db_.openStore(path.GetString());
    open_ = true;
    if (!db_.tableExists(u"CallRecord")) {
      db_.execDML(
          u"CREATE TABLE CallRecord(Id TEXT UNIQUE, Number TEXT, ContactId TEXT, StartTime INT, "
          u"Type INT, TimeLen INT)");
    }
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    ReportStoreNotOpen(path, e.errorMessage());  // also a file opened but not writable
    // open_ tells the two failures apart: 0 if the file never opened, 1 if it opened but the table
    // check or creation threw.
    return open_ ? 1 : 0;
  }
  Upgrade();
  return 1;
}

void CStorage_Call::Upgrade() {
  try {
    // Only the column count is wanted, and a result without rows still has it.
    CppSQLite3Query q = db_.execQuery(u"SELECT * FROM CallRecord WHERE Id=' '");
    const int columns = q.numFields();
    q.finalize();
    // Five columns means a table without TimeLen. ADD puts it last, where Insert's sixth value
    // belongs; a table created by OpenFile already has six and is left alone.
    if (columns == 5) db_.execDML(u"ALTER TABLE CallRecord ADD TimeLen INT");
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

void CStorage_Call::Close() {
  try {
    if (db_.isOpen()) db_.close();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
  open_ = false;
}

void CStorage_Call::Clear() {
  if (!open_) return;
  try {
    db_.execDML(u"DELETE FROM CallRecord");
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

// Appends to out without clearing it, so rows a caller already holds stay in front.
void CStorage_Call::ReadRows(CppSQLite3Query& q, std::vector<CallStateInfo>& out) {
  while (!q.eof()) {
    out.push_back(ReadRow(q));
    q.nextRow();
  }
}

void CStorage_Call::GetByContactAndNumber(const CString& contactId, const CString& number,
                                          std::vector<CallStateInfo>& out) {
  ReadParty(contactId, &number, out);
}

void CStorage_Call::GetByContact(const CString& contactId, std::vector<CallStateInfo>& out) {
  // A null number means no number filter, whereas an empty one passed to GetByContactAndNumber
  // still filters, for Number=''.
  ReadParty(contactId, nullptr, out);
}

void CStorage_Call::ReadParty(const CString& contactId, const CString* number,
                              std::vector<CallStateInfo>& out) {
  if (!open_) return;
  try {
    // The filter adds a third placeholder, so binding 3 is made only with a number. Binding 1 is
    // the inner LIMIT, applied before the party is picked out: a party whose calls are all older
    // than the newest kNewestCallsRead gets no rows.
    CppSQLite3Statement st = db_.compileStatement(
        CString::Formatted(kPartyCalls, number ? u"AND Number=?" : u"").GetString());
    st.bind(1, kNewestCallsRead);
    st.bind(2, contactId.GetString());
    if (number) st.bind(3, number->GetString());
    CppSQLite3Query q = st.execQuery();
    ReadRows(q, out);
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

int CStorage_Call::GetById(const CString& id, CallStateInfo& out) {
  if (!open_) return 0;
  try {
    CppSQLite3Statement st = db_.compileStatement(u"SELECT * FROM CallRecord WHERE Id=?");
    st.bind(1, id.GetString());
    CppSQLite3Query q = st.execQuery();
    // An unknown id returns 0 and leaves out as it was.
    if (q.eof()) return 0;
    out = ReadRow(q);
    return 1;
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return 0;
  }
}

void CStorage_Call::GetPage(std::vector<CallStateInfo>& out, int offset, int count) {
  out.clear();
  // The message store's rule for pages: a negative offset starts at the first row, and a
  // count of 0 or less reads nothing (SQLite would take a negative LIMIT as no limit).
  if (offset < 0) offset = 0;
  if (!open_ || count <= 0) return;
  try {
    // Offset 40 with count 20 gives the 41st to 60th newest calls. The rowid tie-break keeps calls
    // with equal StartTime from changing places between pages.
    CppSQLite3Statement st = db_.compileStatement(
        u"SELECT * FROM CallRecord ORDER BY StartTime DESC, rowid LIMIT ? OFFSET ?");
    st.bind(1, count);
    st.bind(2, offset);
    CppSQLite3Query q = st.execQuery();
    ReadRows(q, out);
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

int CStorage_Call::Insert(const CallStateInfo& info) {
  if (!open_) return 0;
  try {
    CppSQLite3Statement st =
        db_.compileStatement(u"INSERT INTO CallRecord VALUES(?, ?, ?, ?, ?, ?)");
    st.bind(1, info.Id.GetString());
    st.bind(2, info.Number.GetString());
    st.bind(3, info.ContactId.GetString());
    st.bind(4, static_cast<long long>(info.StartTime));
    st.bind(5, info.Type);
    st.bind(6, info.TimeLen);
    st.execDML();
    return 1;
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return 0;
  }
}

void CStorage_Call::Delete(const CString& id) {
  if (!open_) return;
  try {
    CppSQLite3Statement st = db_.compileStatement(u"DELETE FROM CallRecord WHERE Id=?");
    st.bind(1, id.GetString());
    st.execDML();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

// Deletes the listed records in one transaction, but only those that also belong to the given
// party. Returns the number of rows removed, or -1 if the store is closed or a statement failed.
// With three ids of which one belongs to another party, two rows go and the result is 2.
int CStorage_Call::DeletePartyRecords(const std::vector<CString>& ids, const CString& contactId,
                                      const CString& number, bool byNumber) {
  if (!open_) return -1;
  int deleted = 0;
  try {
    // IMMEDIATE takes the write lock up front, so waiting for another writer happens before the
    // first delete. It stands outside the inner try so that ROLLBACK runs only once a transaction
    // has begun.
    db_.execDML(u"BEGIN IMMEDIATE");
    try {
      CppSQLite3Statement st = db_.compileStatement(
          byNumber ? u"DELETE FROM CallRecord WHERE Id=? AND ContactId='' AND Number=?"
                   : u"DELETE FROM CallRecord WHERE Id=? AND ContactId=?");
      for (const CString& id : ids) {
        st.bind(1, id.GetString());
        st.bind(2, byNumber ? number.GetString() : contactId.GetString());
        deleted += st.execDML();
        st.reset();
      }
      st.finalize();
      db_.execDML(u"COMMIT");
    } catch (const CppSQLite3Exception&) {
      db_.execDML(u"ROLLBACK");
      // Passed on to the outer handler, which logs it and returns -1; the count so far is dropped
      // because the rollback restored those rows.
      throw;
    }
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return -1;
  }
  return deleted;
}
