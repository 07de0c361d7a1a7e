#include "im/storage/MessageSearchIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/log/LogSqlError.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "im/storage/GramTokenizer.h"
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

// Files of an earlier layout are emptied and made again.
constexpr int kLayout = 2;

void CreateSchema(CppSQLite3DB& db) {
  db.execDML(u"PRAGMA search.journal_mode=WAL");
  db.execDML(u"PRAGMA search.synchronous=NORMAL");
  if (db.execScalar(u"PRAGMA search.user_version") != kLayout) {
    for (const char16_t* table : {u"Words", u"Grams", u"Times", u"Conversations"}) {
      db.execDML(CString(u"DROP TABLE IF EXISTS search.") + table);
    }
  }
  db.execDML(
      u"CREATE VIRTUAL TABLE IF NOT EXISTS search.Words USING fts5(TextOnly, "
      u"tokenize='trigram case_sensitive 0', detail=none)");
  db.execDML(
      u"CREATE VIRTUAL TABLE IF NOT EXISTS search.Grams USING fts5(TextOnly, "
      u"tokenize='zalvo_grams', detail=none, content='')");
  db.execDML(u"CREATE TABLE IF NOT EXISTS search.Times(Key INTEGER PRIMARY KEY, DateTime INT)");
  db.execDML(
      u"CREATE TABLE IF NOT EXISTS search.Conversations(No INTEGER PRIMARY KEY AUTOINCREMENT, "
      u"SessionId TEXT UNIQUE COLLATE NOCASE, Rows INT, MaxRow INT, BuiltTo INT)");
  db.execDML(CString::Formatted(u"PRAGMA search.user_version=%d", kLayout));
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

bool MessageSearchIndex::Attach(CppSQLite3DB& db, const CString& indexPath, bool repair) {
  attached_ = false;
  if (!RegisterGramTokenizer(db.handle())) return false;
  for (int attempt = 0; attempt < (repair ? 2 : 1); ++attempt) {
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
      u"SELECT No, Rows, MaxRow, IFNULL(BuiltTo, -1) AS BuiltTo FROM search.Conversations "
      u"WHERE SessionId=?");
  stmt.bind(1, sessionId.GetString());
  CppSQLite3Query q = stmt.execQuery();
  if (q.eof()) return false;
  out.no = q.getInt64Field(u"No");
  out.rows = q.getInt64Field(u"Rows");
  out.maxRow = q.getInt64Field(u"MaxRow");
  out.builtTo = q.getInt64Field(u"BuiltTo");
  return true;
}

void MessageSearchIndex::OnInsert(CppSQLite3DB& db, const CString& sessionId, int64_t rowid,
                                  const CString& text, int64_t dateTime) {
  Conversation c;
  // Not indexed: built when first searched; above the build's mark: the build's.
  if (!attached_ || !Find(db, sessionId, c) || c.Leaves(rowid)) return;
  const long long key = Base(c.no) + rowid;
  CppSQLite3Statement insert =
      db.cachedStatement(u"INSERT INTO search.Words(rowid, TextOnly) VALUES(?, ?)");
  insert.bind(1, key);
  insert.bind(2, text.GetString());
  insert.execDML();
  CppSQLite3Statement grams =
      db.cachedStatement(u"INSERT INTO search.Grams(rowid, TextOnly) VALUES(?, ?)");
  grams.bind(1, key);
  grams.bind(2, text.GetString());
  grams.execDML();
  CppSQLite3Statement time =
      db.cachedStatement(u"INSERT OR REPLACE INTO search.Times(Key, DateTime) VALUES(?, ?)");
  time.bind(1, key);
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
  if (!attached_ || !Find(db, sessionId, c) || c.Leaves(rowid)) return;
  const long long key = Base(c.no) + rowid;
  // The contentless table forgets a row by its old text, which the trigram table keeps.
  CppSQLite3Statement forget = db.cachedStatement(
      u"INSERT INTO search.Grams(Grams, rowid, TextOnly) "
      u"SELECT 'delete', rowid, TextOnly FROM search.Words WHERE rowid=?");
  forget.bind(1, key);
  if (forget.execDML() == 0) return;
  CppSQLite3Statement grams =
      db.cachedStatement(u"INSERT INTO search.Grams(rowid, TextOnly) VALUES(?, ?)");
  grams.bind(1, key);
  grams.bind(2, text.GetString());
  grams.execDML();
  CppSQLite3Statement update =
      db.cachedStatement(u"UPDATE search.Words SET TextOnly=? WHERE rowid=?");
  update.bind(1, text.GetString());
  update.bind(2, key);
  update.execDML();
  CppSQLite3Statement time =
      db.cachedStatement(u"UPDATE search.Times SET DateTime=? WHERE Key=?");
  time.bind(1, static_cast<long long>(dateTime));
  time.bind(2, key);
  time.execDML();
}

void MessageSearchIndex::OnDelete(CppSQLite3DB& db, const CString& sessionId, int64_t rowid) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c) || c.Leaves(rowid)) return;
  const int64_t key = Base(c.no) + rowid;
  CppSQLite3Statement probe = db.cachedStatement(u"SELECT COUNT(*) AS n FROM search.Words WHERE rowid=?");
  probe.bind(1, static_cast<long long>(key));
  bool indexed = false;
  {
    CppSQLite3Query q = probe.execQuery();
    indexed = !q.eof() && q.getIntField(u"n") > 0;
  }
  RemoveKeys(db, key, key);
  if (!indexed) return;
  CppSQLite3Statement count =
      db.cachedStatement(u"UPDATE search.Conversations SET Rows=Rows-1 WHERE No=?");
  count.bind(1, static_cast<long long>(c.no));
  count.execDML();
}

void MessageSearchIndex::RemoveKeys(CppSQLite3DB& db, int64_t first, int64_t last) {
  CppSQLite3Statement forget = db.cachedStatement(
      u"INSERT INTO search.Grams(Grams, rowid, TextOnly) "
      u"SELECT 'delete', rowid, TextOnly FROM search.Words WHERE rowid BETWEEN ? AND ?");
  forget.bind(1, static_cast<long long>(first));
  forget.bind(2, static_cast<long long>(last));
  forget.execDML();
  CppSQLite3Statement remove =
      db.cachedStatement(u"DELETE FROM search.Words WHERE rowid BETWEEN ? AND ?");
  remove.bind(1, static_cast<long long>(first));
  remove.bind(2, static_cast<long long>(last));
  remove.execDML();
  CppSQLite3Statement times =
      db.cachedStatement(u"DELETE FROM search.Times WHERE Key BETWEEN ? AND ?");
  times.bind(1, static_cast<long long>(first));
  times.bind(2, static_cast<long long>(last));
  times.execDML();
}

void MessageSearchIndex::OnDrop(CppSQLite3DB& db, const CString& sessionId) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;
  RemoveKeys(db, Base(c.no), Last(c.no));
  CppSQLite3Statement forget = db.cachedStatement(u"DELETE FROM search.Conversations WHERE No=?");
  forget.bind(1, static_cast<long long>(c.no));
  forget.execDML();
  ready_->Remove(c.no);
}

void MessageSearchIndex::OnClear(CppSQLite3DB& db) {
  if (!attached_) return;
  db.execDML(u"DELETE FROM search.Words");
  db.execDML(u"INSERT INTO search.Grams(Grams) VALUES('delete-all')");
  db.execDML(u"DELETE FROM search.Times");
  db.execDML(u"DELETE FROM search.Conversations");
  ready_->Reset();
}

int64_t MessageSearchIndex::AddRows(CppSQLite3DB& db, const CString& table, int64_t no,
                                    int64_t from, int64_t to) {
  int64_t added = 0;
  for (const char16_t* target : {u"Words", u"Grams"}) {
    CppSQLite3Statement fill = db.compileStatement(
        CString(u"INSERT INTO search.") + target + u"(rowid, TextOnly) SELECT rowid + ?, TextOnly FROM " +
        table + u" WHERE rowid > ? AND rowid <= ?");
    fill.bind(1, static_cast<long long>(Base(no)));
    fill.bind(2, static_cast<long long>(from));
    fill.bind(3, static_cast<long long>(to));
    added = fill.execDML();
  }
  CppSQLite3Statement times = db.compileStatement(
      u"INSERT OR REPLACE INTO search.Times(Key, DateTime) SELECT rowid + ?, DateTime FROM " +
      table + u" WHERE rowid > ? AND rowid <= ?");
  times.bind(1, static_cast<long long>(Base(no)));
  times.bind(2, static_cast<long long>(from));
  times.bind(3, static_cast<long long>(to));
  times.execDML();
  return added;
}

bool MessageSearchIndex::BuildStep(CppSQLite3DB& db, const CString& sessionId,
                                   const CString& table, int64_t& no, int rows) {
  if (!attached_) return true;
  // One write transaction over the store and the index: the store's writers wait for
  // it, so the mark they test and the rows indexed agree.
  db.execDML(u"BEGIN IMMEDIATE");
  bool done = true;
  try {
    CppSQLite3Statement exists = db.cachedStatement(
        u"SELECT COUNT(*) AS n FROM main.sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
    exists.bind(1, sessionId.GetString());
    bool tableThere = false;
    {
      CppSQLite3Query q = exists.execQuery();
      tableThere = !q.eof() && q.getIntField(u"n") > 0;
    }
    Conversation c;
    const bool known = Find(db, sessionId, c);
    if (!tableThere) {
      no = 0;
    } else if (no == 0) {
      int64_t count = 0, maxRow = 0;
      if (known && c.builtTo < 0) {
        CppSQLite3Query q =
            db.execQuery(u"SELECT COUNT(*) AS n, IFNULL(MAX(rowid), 0) AS m FROM " + table);
        count = q.getInt64Field(u"n");
        maxRow = q.getInt64Field(u"m");
      }
      if (known && c.builtTo < 0 && c.rows == count && c.maxRow == maxRow) {
        ready_->Add(c.no);
      } else {
        if (known) OnDrop(db, sessionId);
        CppSQLite3Statement add = db.compileStatement(
            u"INSERT INTO search.Conversations(SessionId, Rows, MaxRow, BuiltTo) VALUES(?, 0, 0, 0)");
        add.bind(1, sessionId.GetString());
        add.execDML();
        no = sqlite3_last_insert_rowid(db.handle());
        done = false;
      }
    } else if (known && c.no == no && c.builtTo >= 0) {
      // The next rows after the mark, up to `rows` of them.
      CppSQLite3Statement upTo = db.compileStatement(
          u"SELECT rowid AS RowKey FROM " + table + u" WHERE rowid > ? ORDER BY rowid LIMIT 1 OFFSET ?");
      upTo.bind(1, static_cast<long long>(c.builtTo));
      upTo.bind(2, rows - 1);
      int64_t to = 0;
      bool last = true;
      {
        CppSQLite3Query q = upTo.execQuery();
        if (!q.eof()) {
          to = q.getInt64Field(u"RowKey");
          last = false;
        }
      }
      int64_t count = 0, maxRow = 0;
      if (last) {
        CppSQLite3Query q =
            db.execQuery(u"SELECT COUNT(*) AS n, IFNULL(MAX(rowid), 0) AS m FROM " + table);
        count = q.getInt64Field(u"n");
        maxRow = q.getInt64Field(u"m");
        to = std::max(maxRow, c.builtTo);
      }
      const int64_t added = AddRows(db, table, no, c.builtTo, to);
      CppSQLite3Statement mark = db.cachedStatement(
          u"UPDATE search.Conversations SET Rows=?, MaxRow=?, BuiltTo=? WHERE No=?");
      mark.bind(1, static_cast<long long>(last ? count : c.rows + added));
      mark.bind(2, static_cast<long long>(last ? maxRow : std::max(c.maxRow, to)));
      mark.bind(3, static_cast<long long>(last ? -1 : to));
      mark.bind(4, static_cast<long long>(no));
      mark.execDML();
      if (last) {
        ready_->Add(no);
      } else {
        done = false;
      }
    } else {
      no = 0;  // dropped, cleared or built by someone else meanwhile
    }
    db.execDML(u"COMMIT");
  } catch (const CppSQLite3Exception&) {
    try {
      db.execDML(u"ROLLBACK");
    } catch (const CppSQLite3Exception&) {
    }
    throw;
  }
  return done;
}

void MessageSearchIndex::Invalidate(CppSQLite3DB& db, const CString& sessionId) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;
  ready_->Remove(c.no);
  CppSQLite3Statement stale =
      db.cachedStatement(u"UPDATE search.Conversations SET Rows=-1 WHERE No=?");
  stale.bind(1, static_cast<long long>(c.no));
  stale.execDML();
}

bool MessageSearchIndex::IsReady(CppSQLite3DB& db, const CString& sessionId) {
  Conversation c;
  return attached_ && Find(db, sessionId, c) && c.builtTo < 0 && ready_->Has(c.no);
}

bool MessageSearchIndex::Candidates(CppSQLite3DB& db, const CString& sessionId,
                                    const CString& table, const CString& text,
                                    const CString& likePattern, int page,
                                    std::vector<Candidate>& out) {
  out.clear();
  if (!attached_ || text.IsEmpty()) return false;
  try {
    Conversation conversation;
    if (!Find(db, sessionId, conversation) || conversation.builtTo >= 0 ||
        !ready_->Has(conversation.no)) {
      return false;
    }
    const int64_t no = conversation.no;
    // Texts of one or two characters: the character table, where a row holds the
    // token exactly when its text holds the text.
    const bool shortText = CodePoints(text) < 3;
    const CString words = shortText ? u"search.Grams" : u"search.Words";
    const CString match = shortText ? u"Grams MATCH ?" : u"Words MATCH ?";
    // Sorting n candidates costs about as much a row as walking the table, which meets
    // the page after about page * rows / n rows: n up to sqrt(page * rows) is cheaper.
    const int limit = std::clamp(
        static_cast<int>(std::sqrt(static_cast<double>(page) * static_cast<double>(conversation.rows))),
        kMinCandidates, kMaxCandidates);
    auto countUpTo = [&](const CString& query) {
      CppSQLite3Statement probe = db.cachedStatement(
          u"SELECT rowid FROM " + words + u" WHERE " + match + u" AND rowid BETWEEN ? AND ? "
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
    CString query = shortText ? GramQuery(text) : TrigramQuery(SpreadTrigrams(text, kQueryTrigrams));
    if (countUpTo(query) > limit) {
      // Common trigrams: the text is often common too, and the newest rows hold the page.
      // Rows at or after the time of the kWalkRows-th newest one, newest first, in the
      // time index's order, stopping at the page: all of them come before any other row.
      CppSQLite3Statement walk = db.cachedStatement(
          u"SELECT rowid AS RowKey, DateTime FROM " + table +
          u" WHERE DateTime >= IFNULL((SELECT DateTime FROM " + table +
          u" ORDER BY DateTime DESC, rowid LIMIT 1 OFFSET ? - 1), -9223372036854775807 - 1) "
          u"AND TextOnly LIKE ? ESCAPE '&' ORDER BY DateTime DESC, rowid LIMIT ?");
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
      if (!shortText) {
        if (Trigrams(text).size() <= kQueryTrigrams) return false;  // dense: the walk is quicker
        query = TrigramQuery(SpreadTrigrams(text, kMoreQueryTrigrams));
        if (countUpTo(query) > limit) return false;
      }
      // A short text common overall but not among the newest rows: its rows, sorted.
    }
    // Few candidates: sorted by their time as the plain query sorts (the key keeps the
    // table's rowid order for equal times); the caller checks them in this order.
    CppSQLite3Statement sorted = db.cachedStatement(
        u"SELECT Key - ? AS RowKey, DateTime FROM search.Times WHERE Key IN (SELECT rowid FROM " +
        words + u" WHERE " + match + u" AND rowid BETWEEN ? AND ?) ORDER BY DateTime DESC, Key");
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
