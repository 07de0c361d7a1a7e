#include "im/storage/StoreSchema.h"

#include <sqlite3.h>

#include "core/log/LogSqlError.h"
#include "core/sqlite/QuoteSqlIdentifier.h"
#include "im/storage/SessionTableName.h"

namespace im_storage {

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

}  // namespace im_storage
