#include "im/storage/MessageSearchIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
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
      u"tokenize='trigram case_sensitive 0', detail=none)");
  db.execDML(u"CREATE TABLE IF NOT EXISTS search.Times(Key INTEGER PRIMARY KEY, DateTime INT)");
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

std::vector<CString> MessageSearchIndex::Trigrams(const CString& text) {
  // Start of each character (a surrogate pair is one).
  std::vector<int> starts;
  for (int i = 0; i < text.GetLength(); ++i) {
    starts.push_back(i);
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.GetLength() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    }
  }
  starts.push_back(text.GetLength());
  const int characters = static_cast<int>(starts.size()) - 1;
  std::vector<CString> trigrams;
  std::set<CString> seen;
  for (int k = 0; k + 3 <= characters; ++k) {
    CString trigram = text.Mid(starts[k], starts[k + 3] - starts[k]);
    if (seen.insert(trigram).second) trigrams.push_back(trigram);
  }
  return trigrams;
}

CString MessageSearchIndex::TrigramQuery(const std::vector<CString>& trigrams) {
  CString query;
  for (CString trigram : trigrams) {
    trigram.Replace(u"\"", u"\"\"");
    if (!query.IsEmpty()) query += u" AND ";
    query += u"\"" + trigram + u"\"";
  }
  return query;
}

std::vector<CString> MessageSearchIndex::SpreadTrigrams(const CString& text, size_t most) {
  std::vector<CString> trigrams = Trigrams(text);
  const size_t n = trigrams.size();
  if (n <= most) return trigrams;
  std::vector<CString> spread;
  for (size_t k = 0; k < most; ++k) spread.push_back(trigrams[k * (n - 1) / (most - 1)]);
  return spread;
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
                                  const CString& text, int64_t dateTime) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;  // indexed at its first search
  CppSQLite3Statement insert =
      db.cachedStatement(u"INSERT INTO search.Words(rowid, TextOnly) VALUES(?, ?)");
  insert.bind(1, static_cast<long long>(Base(c.no) + rowid));
  insert.bind(2, text.GetString());
  insert.execDML();
  CppSQLite3Statement time =
      db.cachedStatement(u"INSERT OR REPLACE INTO search.Times(Key, DateTime) VALUES(?, ?)");
  time.bind(1, static_cast<long long>(Base(c.no) + rowid));
  time.bind(2, static_cast<long long>(dateTime));
  time.execDML();
  CppSQLite3Statement count = db.cachedStatement(
      u"UPDATE search.Conversations SET Rows=Rows+1, MaxRow=MAX(MaxRow, ?) WHERE No=?");
  count.bind(1, static_cast<long long>(rowid));
  count.bind(2, static_cast<long long>(c.no));
  count.execDML();
}

void MessageSearchIndex::OnUpdate(CppSQLite3DB& db, const CString& sessionId, int64_t rowid,
                                  const CString& text, int64_t dateTime) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;
  CppSQLite3Statement update =
      db.cachedStatement(u"UPDATE search.Words SET TextOnly=? WHERE rowid=?");
  update.bind(1, text.GetString());
  update.bind(2, static_cast<long long>(Base(c.no) + rowid));
  update.execDML();
  CppSQLite3Statement time =
      db.cachedStatement(u"UPDATE search.Times SET DateTime=? WHERE Key=?");
  time.bind(1, static_cast<long long>(dateTime));
  time.bind(2, static_cast<long long>(Base(c.no) + rowid));
  time.execDML();
}

void MessageSearchIndex::OnDelete(CppSQLite3DB& db, const CString& sessionId, int64_t rowid) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;
  CppSQLite3Statement time = db.cachedStatement(u"DELETE FROM search.Times WHERE Key=?");
  time.bind(1, static_cast<long long>(Base(c.no) + rowid));
  time.execDML();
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
  CppSQLite3Statement times =
      db.cachedStatement(u"DELETE FROM search.Times WHERE Key BETWEEN ? AND ?");
  times.bind(1, static_cast<long long>(Base(c.no)));
  times.bind(2, static_cast<long long>(Last(c.no)));
  times.execDML();
  CppSQLite3Statement forget = db.cachedStatement(u"DELETE FROM search.Conversations WHERE No=?");
  forget.bind(1, static_cast<long long>(c.no));
  forget.execDML();
}

void MessageSearchIndex::OnClear(CppSQLite3DB& db) {
  if (!attached_) return;
  db.execDML(u"DELETE FROM search.Words");
  db.execDML(u"DELETE FROM search.Times");
  db.execDML(u"DELETE FROM search.Conversations");
}

MessageSearchIndex::Conversation MessageSearchIndex::EnsureIndexed(CppSQLite3DB& db,
                                                                  const CString& sessionId,
                                                                  const CString& table) {
  Conversation c;
  const bool known = Find(db, sessionId, c);
  if (known && verified_.count(c.no)) return c;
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
      c.rows = rows;
      c.maxRow = maxRow;
      CppSQLite3Statement fill = db.compileStatement(
          u"INSERT INTO search.Words(rowid, TextOnly) SELECT rowid + ?, TextOnly FROM " + table);
      fill.bind(1, static_cast<long long>(Base(c.no)));
      fill.execDML();
      CppSQLite3Statement times = db.compileStatement(
          u"INSERT OR REPLACE INTO search.Times(Key, DateTime) SELECT rowid + ?, DateTime FROM " +
          table);
      times.bind(1, static_cast<long long>(Base(c.no)));
      times.execDML();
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
  return c;
}

void MessageSearchIndex::Invalidate(CppSQLite3DB& db, const CString& sessionId) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;
  verified_.erase(c.no);
  CppSQLite3Statement stale =
      db.cachedStatement(u"UPDATE search.Conversations SET Rows=-1 WHERE No=?");
  stale.bind(1, static_cast<long long>(c.no));
  stale.execDML();
}

bool MessageSearchIndex::Candidates(CppSQLite3DB& db, const CString& sessionId,
                                    const CString& table, const CString& text,
                                    const CString& likePattern, int page,
                                    std::vector<Candidate>& out) {
  out.clear();
  if (!attached_ || CodePoints(text) < 3) return false;
  try {
    const Conversation conversation = EnsureIndexed(db, sessionId, table);
    const int64_t no = conversation.no;
    // Sorting n candidates costs about as much a row as walking the table, which meets
    // the page after about page * rows / n rows: n up to sqrt(page * rows) is cheaper.
    const int limit = std::clamp(
        static_cast<int>(std::sqrt(static_cast<double>(page) * static_cast<double>(conversation.rows))),
        kMinCandidates, kMaxCandidates);
    auto countUpTo = [&](const CString& query) {
      CppSQLite3Statement probe = db.cachedStatement(
          u"SELECT rowid FROM search.Words WHERE Words MATCH ? AND rowid BETWEEN ? AND ? "
          u"LIMIT ?");
      probe.bind(1, query.GetString());
      probe.bind(2, static_cast<long long>(Base(no)));
      probe.bind(3, static_cast<long long>(Last(no)));
      probe.bind(4, limit + 1);
      int candidates = 0;
      CppSQLite3Query q = probe.execQuery();
      for (; !q.eof(); q.nextRow()) ++candidates;
      return candidates;
    };
    // A few trigrams first; when they are all common, more of them (a text made of
    // common parts may still be rare).
    CString query = TrigramQuery(SpreadTrigrams(text, kQueryTrigrams));
    if (countUpTo(query) > limit) {
      // Common trigrams: the text is often common too, and the newest rows hold the page.
      CppSQLite3Statement walk = db.cachedStatement(
          u"SELECT RowKey, DateTime FROM (SELECT rowid AS RowKey, DateTime, TextOnly FROM " +
          table + u" ORDER BY DateTime DESC, rowid LIMIT ?) WHERE TextOnly LIKE ? ESCAPE '&' "
                  u"ORDER BY DateTime DESC, RowKey LIMIT ?");
      walk.bind(1, kWalkRows);
      walk.bind(2, likePattern.GetString());
      walk.bind(3, page);
      {
        CppSQLite3Query q = walk.execQuery();
        for (; !q.eof(); q.nextRow()) {
          out.push_back({q.getInt64Field(u"RowKey"), q.getInt64Field(u"DateTime")});
        }
      }
      if (static_cast<int>(out.size()) >= page) return true;
      out.clear();
      if (Trigrams(text).size() <= kQueryTrigrams) return false;  // dense: the walk is quicker
      query = TrigramQuery(SpreadTrigrams(text, kMoreQueryTrigrams));
      if (countUpTo(query) > limit) return false;
    }
    // Few candidates: sorted by their time as the plain query sorts (the key keeps the
    // table's rowid order for equal times); the caller checks them in this order.
    CppSQLite3Statement sorted = db.cachedStatement(
        u"SELECT Key - ? AS RowKey, DateTime FROM search.Times WHERE Key IN (SELECT rowid FROM "
        u"search.Words WHERE Words MATCH ? AND rowid BETWEEN ? AND ?) "
        u"ORDER BY DateTime DESC, Key");
    sorted.bind(1, static_cast<long long>(Base(no)));
    sorted.bind(2, query.GetString());
    sorted.bind(3, static_cast<long long>(Base(no)));
    sorted.bind(4, static_cast<long long>(Last(no)));
    CppSQLite3Query q = sorted.execQuery();
    for (; !q.eof(); q.nextRow()) {
      out.push_back({q.getInt64Field(u"RowKey"), q.getInt64Field(u"DateTime")});
    }
    return true;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    out.clear();
    return false;
  }
}
