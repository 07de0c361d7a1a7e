#include "im/storage/MessageSearchIndex.h"

#include <sqlite3.h>

#include <filesystem>

#include "core/log/LogSqlError.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "platform/base/TextConv.h"

namespace {

constexpr int kConversationShift = 40;

int64_t Base(int64_t no) { return no << kConversationShift; }
int64_t Last(int64_t no) { return Base(no + 1) - 1; }

void RemoveIndexFiles(const CString& path) {
  std::error_code ignored;
  const std::string file = CStringToUtf8(path);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file + suffix, ignored);
  }
}

void CreateSchema(CppSQLite3DB& db) {
  db.execDML(u"PRAGMA search.journal_mode=WAL");
  db.execDML(u"PRAGMA search.synchronous=NORMAL");
  db.execDML(
      u"CREATE VIRTUAL TABLE IF NOT EXISTS search.Words USING fts5(TextOnly, "
      u"tokenize='trigram case_sensitive 0')");
  db.execDML(
      u"CREATE TABLE IF NOT EXISTS search.Conversations(No INTEGER PRIMARY KEY AUTOINCREMENT, "
      u"SessionId TEXT UNIQUE COLLATE NOCASE, Rows INT, MaxRow INT)");
  // Reading it proves the file is whole enough to use.
  CppSQLite3Query q = db.execQuery(u"SELECT COUNT(*) FROM search.Conversations");
}

void TryDetach(CppSQLite3DB& db) {
  try {
    db.execDML(u"DETACH DATABASE search");
  } catch (const CppSQLite3Exception&) {
  }
}

}  // namespace

CString MessageSearchIndex::FileFor(const CString& storePath) {
  if (storePath.Right(3).CompareNoCase(u".db") == 0) {
    return storePath.Left(storePath.GetLength() - 3) + u"Search.db";
  }
  return storePath + u".search.db";
}

bool MessageSearchIndex::Attach(CppSQLite3DB& db, const CString& indexPath) {
  attached_ = false;
  verified_.clear();
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      CppSQLite3Statement attach = db.compileStatement(u"ATTACH DATABASE ? AS search");
      attach.bind(1, indexPath.GetString());
      attach.execDML();
      CreateSchema(db);
      attached_ = true;
      return true;
    } catch (const CppSQLite3Exception& error) {
      LogSqlError(error);
      TryDetach(db);
      // An unreadable index, or one of another text encoding, is made again.
      if (attempt == 0) RemoveIndexFiles(indexPath);
    }
  }
  return false;
}

int MessageSearchIndex::CodePoints(const CString& text) {
  int n = 0;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.GetLength() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    }
    ++n;
  }
  return n;
}

CString MessageSearchIndex::PhraseQuery(const CString& text) {
  CString quoted = text;
  quoted.Replace(u"\"", u"\"\"");
  return u"\"" + quoted + u"\"";
}

bool MessageSearchIndex::Find(CppSQLite3DB& db, const CString& sessionId, Conversation& out) {
  CppSQLite3Statement stmt = db.cachedStatement(
      u"SELECT No, Rows, MaxRow FROM search.Conversations WHERE SessionId=?");
  stmt.bind(1, sessionId.GetString());
  CppSQLite3Query q = stmt.execQuery();
  if (q.eof()) return false;
  out.no = q.getInt64Field(u"No");
  out.rows = q.getInt64Field(u"Rows");
  out.maxRow = q.getInt64Field(u"MaxRow");
  return true;
}

void MessageSearchIndex::OnInsert(CppSQLite3DB& db, const CString& sessionId, int64_t rowid,
                                  const CString& text) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;  // indexed at its first search
  CppSQLite3Statement insert =
      db.cachedStatement(u"INSERT INTO search.Words(rowid, TextOnly) VALUES(?, ?)");
  insert.bind(1, static_cast<long long>(Base(c.no) + rowid));
  insert.bind(2, text.GetString());
  insert.execDML();
  CppSQLite3Statement count = db.cachedStatement(
      u"UPDATE search.Conversations SET Rows=Rows+1, MaxRow=MAX(MaxRow, ?) WHERE No=?");
  count.bind(1, static_cast<long long>(rowid));
  count.bind(2, static_cast<long long>(c.no));
  count.execDML();
}

void MessageSearchIndex::OnUpdate(CppSQLite3DB& db, const CString& sessionId, int64_t rowid,
                                  const CString& text) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;
  CppSQLite3Statement update =
      db.cachedStatement(u"UPDATE search.Words SET TextOnly=? WHERE rowid=?");
  update.bind(1, text.GetString());
  update.bind(2, static_cast<long long>(Base(c.no) + rowid));
  update.execDML();
}

void MessageSearchIndex::OnDelete(CppSQLite3DB& db, const CString& sessionId, int64_t rowid) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;
  CppSQLite3Statement remove = db.cachedStatement(u"DELETE FROM search.Words WHERE rowid=?");
  remove.bind(1, static_cast<long long>(Base(c.no) + rowid));
  if (remove.execDML() == 0) return;
  CppSQLite3Statement count =
      db.cachedStatement(u"UPDATE search.Conversations SET Rows=Rows-1 WHERE No=?");
  count.bind(1, static_cast<long long>(c.no));
  count.execDML();
}

void MessageSearchIndex::OnDrop(CppSQLite3DB& db, const CString& sessionId) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;
  CppSQLite3Statement remove =
      db.cachedStatement(u"DELETE FROM search.Words WHERE rowid BETWEEN ? AND ?");
  remove.bind(1, static_cast<long long>(Base(c.no)));
  remove.bind(2, static_cast<long long>(Last(c.no)));
  remove.execDML();
  CppSQLite3Statement forget = db.cachedStatement(u"DELETE FROM search.Conversations WHERE No=?");
  forget.bind(1, static_cast<long long>(c.no));
  forget.execDML();
}

void MessageSearchIndex::OnClear(CppSQLite3DB& db) {
  if (!attached_) return;
  db.execDML(u"DELETE FROM search.Words");
  db.execDML(u"DELETE FROM search.Conversations");
}

int64_t MessageSearchIndex::EnsureIndexed(CppSQLite3DB& db, const CString& sessionId,
                                          const CString& table) {
  Conversation c;
  const bool known = Find(db, sessionId, c);
  if (known && verified_.count(c.no)) return c.no;
  // One write transaction: the counts, the table and the index agree when it ends.
  db.execDML(u"BEGIN IMMEDIATE");
  try {
    int64_t rows = 0, maxRow = 0;
    {
      CppSQLite3Query q =
          db.execQuery(u"SELECT COUNT(*) AS n, IFNULL(MAX(rowid), 0) AS m FROM " + table);
      rows = q.getInt64Field(u"n");
      maxRow = q.getInt64Field(u"m");
    }
    const bool current = known && Find(db, sessionId, c) && c.rows == rows && c.maxRow == maxRow;
    if (!current) {
      if (known) OnDrop(db, sessionId);
      CppSQLite3Statement add = db.compileStatement(
          u"INSERT INTO search.Conversations(SessionId, Rows, MaxRow) VALUES(?, ?, ?)");
      add.bind(1, sessionId.GetString());
      add.bind(2, static_cast<long long>(rows));
      add.bind(3, static_cast<long long>(maxRow));
      add.execDML();
      c.no = sqlite3_last_insert_rowid(db.handle());
      CppSQLite3Statement fill = db.compileStatement(
          u"INSERT INTO search.Words(rowid, TextOnly) SELECT rowid + ?, TextOnly FROM " + table);
      fill.bind(1, static_cast<long long>(Base(c.no)));
      fill.execDML();
    }
    db.execDML(u"COMMIT");
  } catch (const CppSQLite3Exception&) {
    try {
      db.execDML(u"ROLLBACK");
    } catch (const CppSQLite3Exception&) {
    }
    throw;
  }
  verified_.insert(c.no);
  return c.no;
}

bool MessageSearchIndex::Search(CppSQLite3DB& db, const CString& sessionId, const CString& table,
                                const CString& text, const CString& likePattern, int offset,
                                int count, CppSQLite3Statement& out) {
  if (!attached_ || CodePoints(text) < 3) return false;
  try {
    const int64_t no = EnsureIndexed(db, sessionId, table);
    const CString query = PhraseQuery(text);
    int candidates = 0;
    {
      CppSQLite3Statement probe = db.cachedStatement(
          u"SELECT rowid FROM search.Words WHERE Words MATCH ? AND rowid BETWEEN ? AND ? "
          u"LIMIT ?");
      probe.bind(1, query.GetString());
      probe.bind(2, static_cast<long long>(Base(no)));
      probe.bind(3, static_cast<long long>(Last(no)));
      probe.bind(4, kMaxCandidates + 1);
      CppSQLite3Query q = probe.execQuery();
      for (; !q.eof(); q.nextRow()) ++candidates;
    }
    if (candidates > kMaxCandidates) return false;  // dense: the table walk is quicker
    // Few candidates: each is looked up by rowid (no index on the table is used), checked
    // with the plain condition, and only those are sorted.
    out = db.cachedStatement(
        u"SELECT Data FROM " + table +
        u" NOT INDEXED WHERE rowid IN (SELECT rowid - ? FROM search.Words WHERE Words MATCH ? "
        u"AND rowid BETWEEN ? AND ?) AND TextOnly LIKE ? ESCAPE '&' "
        u"ORDER BY DateTime DESC, rowid LIMIT ?, ?");
    out.bind(1, static_cast<long long>(Base(no)));
    out.bind(2, query.GetString());
    out.bind(3, static_cast<long long>(Base(no)));
    out.bind(4, static_cast<long long>(Last(no)));
    out.bind(5, likePattern.GetString());
    out.bind(6, offset);
    out.bind(7, count);
    return true;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    return false;
  }
}
