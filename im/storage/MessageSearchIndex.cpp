#include "im/storage/MessageSearchIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/log/LogSqlError.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/QuoteSqlIdentifier.h"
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
constexpr int kLayout = 5;

void CreateSchema(CppSQLite3DB& db) {
  db.execDML(u"PRAGMA search.journal_mode=WAL");
  db.execDML(u"PRAGMA search.synchronous=NORMAL");
  if (db.execScalar(u"PRAGMA search.user_version") != kLayout) {
    for (const char16_t* table :
         {u"Words", u"Grams", u"Times", u"Blocks", u"Conversations", u"Pending"}) {
      db.execDML(CString(u"DROP TABLE IF EXISTS search.") + table);
    }
  }
  db.execDML(
      u"CREATE VIRTUAL TABLE IF NOT EXISTS search.Words USING fts5(TextOnly, "
      u"tokenize='trigram case_sensitive 0', detail=none)");
  db.execDML(
      u"CREATE VIRTUAL TABLE IF NOT EXISTS search.Grams USING fts5(TextOnly, "
      u"tokenize='zalvo_grams', detail=none, content='')");
  db.execDML(
      u"CREATE TABLE IF NOT EXISTS search.Blocks(Key INTEGER PRIMARY KEY, MaxTime INT, "
      u"BelowMax INT)");
  db.execDML(
      u"CREATE TABLE IF NOT EXISTS search.Conversations(No INTEGER PRIMARY KEY AUTOINCREMENT, "
      u"SessionId TEXT UNIQUE COLLATE NOCASE, Rows INT, MaxRow INT, BuiltTo INT)");
  db.execDML(u"CREATE TABLE IF NOT EXISTS search.Pending(Key INTEGER PRIMARY KEY)");
  db.execDML(CString::Formatted(u"PRAGMA search.user_version=%d", kLayout));
  // Reading it proves the file is whole enough to use.
  CppSQLite3Query q = db.execQuery(u"SELECT COUNT(*) FROM search.Conversations");
}

constexpr int64_t kNoTime = INT64_MIN;

// Raises the largest time of the row's block, and the largest time below of it and of
// the blocks above (none when rows come in time order).
void RaiseBlock(CppSQLite3DB& db, int64_t no, int64_t rowid, int64_t dateTime) {
  const long long key = Base(no) + (rowid >> MessageSearchIndex::kBlockShift);
  CppSQLite3Statement raise = db.cachedStatement(
      u"INSERT INTO search.Blocks(Key, MaxTime, BelowMax) VALUES(?1, ?2, MAX(?2, IFNULL("
      u"(SELECT BelowMax FROM search.Blocks WHERE Key BETWEEN ?3 AND ?1 - 1 ORDER BY Key DESC "
      u"LIMIT 1), ?2))) ON CONFLICT(Key) DO UPDATE SET MaxTime=MAX(MaxTime, excluded.MaxTime), "
      u"BelowMax=MAX(BelowMax, excluded.MaxTime)");
  raise.bind(1, key);
  raise.bind(2, static_cast<long long>(dateTime));
  raise.bind(3, static_cast<long long>(Base(no)));
  raise.execDML();
  CppSQLite3Statement above = db.cachedStatement(
      u"UPDATE search.Blocks SET BelowMax=?2 WHERE Key > ?1 AND Key <= ?3 AND BelowMax < ?2");
  above.bind(1, key);
  above.bind(2, static_cast<long long>(dateTime));
  above.bind(3, static_cast<long long>(Last(no)));
  above.execDML();
}

// A text column's value (NULL stays NULL).
void BindText(CppSQLite3Statement& stmt, int index, const char16_t* text) {
  if (text) {
    stmt.bind(index, text);
  } else {
    stmt.bindNull(index);
  }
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
      ready_->Indexing();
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
  std::vector<CString> trigrams;
  for (auto& [trigram, at] : PlacedTrigrams(text)) trigrams.push_back(std::move(trigram));
  return trigrams;
}

std::vector<std::pair<CString, int>> MessageSearchIndex::PlacedTrigrams(const CString& text) {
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
  std::vector<std::pair<CString, int>> trigrams;
  std::set<CString> seen;
  for (int k = 0; k + 3 <= characters; ++k) {
    CString trigram = text.Mid(starts[k], starts[k + 3] - starts[k]);
    if (seen.insert(trigram).second) trigrams.emplace_back(trigram, k);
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

std::vector<std::pair<CString, int>> MessageSearchIndex::SpreadTrigrams(const CString& text,
                                                                       size_t most) {
  std::vector<std::pair<CString, int>> trigrams = PlacedTrigrams(text);
  const size_t n = trigrams.size();
  if (n <= most) return trigrams;
  std::vector<std::pair<CString, int>> spread;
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

bool MessageSearchIndex::FindToWrite(CppSQLite3DB& db, const CString& sessionId,
                                     Conversation& out) {
  if (ready_->KnownUnindexed(sessionId)) return false;
  if (Find(db, sessionId, out)) return true;
  ready_->NoteUnindexed(sessionId);
  return false;
}

bool MessageSearchIndex::OnInsert(CppSQLite3DB& db, const CString& sessionId, int64_t rowid,
                                  int64_t dateTime) {
  Conversation c;
  // Not indexed: built when first searched; above the build's mark: the build's.
  if (!attached_ || !FindToWrite(db, sessionId, c) || c.Leaves(rowid)) return false;
  MarkPending(db, Base(c.no) + rowid);
  RaiseBlock(db, c.no, rowid, dateTime);
  CppSQLite3Statement count = db.cachedStatement(
      u"UPDATE search.Conversations SET Rows=Rows+1, MaxRow=MAX(MaxRow, ?) WHERE No=?");
  count.bind(1, static_cast<long long>(rowid));
  count.bind(2, static_cast<long long>(c.no));
  count.execDML();
  return true;
}

void MessageSearchIndex::MarkPending(CppSQLite3DB& db, int64_t key) {
  CppSQLite3Statement mark =
      db.cachedStatement(u"INSERT OR IGNORE INTO search.Pending(Key) VALUES(?)");
  mark.bind(1, static_cast<long long>(key));
  mark.execDML();
}

bool MessageSearchIndex::HasKey(CppSQLite3DB& db, const char16_t* sql, int64_t key) {
  CppSQLite3Statement probe = db.cachedStatement(sql);
  probe.bind(1, static_cast<long long>(key));
  CppSQLite3Query q = probe.execQuery();
  return !q.eof() && q.getIntField(u"n") > 0;
}

bool MessageSearchIndex::Indexed(CppSQLite3DB& db, int64_t key) {
  return HasKey(db, u"SELECT COUNT(*) AS n FROM search.Words WHERE rowid=?", key);
}

bool MessageSearchIndex::Pending(CppSQLite3DB& db, int64_t key) {
  return HasKey(db, u"SELECT COUNT(*) AS n FROM search.Pending WHERE Key=?", key);
}

bool MessageSearchIndex::OnUpdate(CppSQLite3DB& db, const CString& sessionId, int64_t rowid,
                                  int64_t dateTime) {
  Conversation c;
  if (!attached_ || !FindToWrite(db, sessionId, c) || c.Leaves(rowid)) return false;
  const int64_t key = Base(c.no) + rowid;
  if (!Pending(db, key)) {
    if (!Indexed(db, key)) return false;
    MarkPending(db, key);
  }
  RaiseBlock(db, c.no, rowid, dateTime);
  return true;
}

bool MessageSearchIndex::OnDelete(CppSQLite3DB& db, const CString& sessionId, int64_t rowid) {
  Conversation c;
  if (!attached_ || !FindToWrite(db, sessionId, c) || c.Leaves(rowid)) return false;
  const int64_t key = Base(c.no) + rowid;
  // The index forgets the row with the pending ones; until then a search skips it.
  if (!Pending(db, key)) {
    if (!Indexed(db, key)) return false;
    MarkPending(db, key);
  }
  CppSQLite3Statement count =
      db.cachedStatement(u"UPDATE search.Conversations SET Rows=Rows-1 WHERE No=?");
  count.bind(1, static_cast<long long>(c.no));
  count.execDML();
  return true;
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
}

void MessageSearchIndex::OnDrop(CppSQLite3DB& db, const CString& sessionId) {
  Conversation c;
  if (!attached_ || !Find(db, sessionId, c)) return;
  RemoveKeys(db, Base(c.no), Last(c.no));
  // A deleted row leaves its block's time as it is (still an upper bound); a dropped
  // conversation takes its blocks along.
  CppSQLite3Statement blocks =
      db.cachedStatement(u"DELETE FROM search.Blocks WHERE Key BETWEEN ? AND ?");
  blocks.bind(1, static_cast<long long>(Base(c.no)));
  blocks.bind(2, static_cast<long long>(Last(c.no)));
  blocks.execDML();
  CppSQLite3Statement forget = db.cachedStatement(u"DELETE FROM search.Conversations WHERE No=?");
  forget.bind(1, static_cast<long long>(c.no));
  forget.execDML();
  CppSQLite3Statement pending =
      db.cachedStatement(u"DELETE FROM search.Pending WHERE Key BETWEEN ? AND ?");
  pending.bind(1, static_cast<long long>(Base(c.no)));
  pending.bind(2, static_cast<long long>(Last(c.no)));
  pending.execDML();
  ready_->Remove(c.no);
}

void MessageSearchIndex::OnClear(CppSQLite3DB& db) {
  if (!attached_) return;
  db.execDML(u"DELETE FROM search.Words");
  db.execDML(u"INSERT INTO search.Grams(Grams) VALUES('delete-all')");
  db.execDML(u"DELETE FROM search.Blocks");
  db.execDML(u"DELETE FROM search.Conversations");
  db.execDML(u"DELETE FROM search.Pending");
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
  // A row without a time sorts below every time.
  CppSQLite3Statement blocks = db.compileStatement(
      CString::Formatted(u"INSERT INTO search.Blocks(Key, MaxTime, BelowMax) SELECT ? + (rowid >> %d), "
                         u"IFNULL(MAX(DateTime), -9223372036854775807 - 1), 0 FROM ",
                         kBlockShift) +
      table +
      u" WHERE rowid > ? AND rowid <= ? GROUP BY 1 "
      u"ON CONFLICT(Key) DO UPDATE SET MaxTime=MAX(MaxTime, excluded.MaxTime)");
  blocks.bind(1, static_cast<long long>(Base(no)));
  blocks.bind(2, static_cast<long long>(from));
  blocks.bind(3, static_cast<long long>(to));
  blocks.execDML();
  CppSQLite3Statement below = db.compileStatement(
      u"UPDATE search.Blocks SET BelowMax=w.m FROM (SELECT Key AS k, MAX(MaxTime) OVER "
      u"(ORDER BY Key) AS m FROM search.Blocks WHERE Key BETWEEN ?1 AND ?2) AS w "
      u"WHERE Blocks.Key=w.k AND Blocks.BelowMax IS NOT w.m");
  below.bind(1, static_cast<long long>(Base(no)));
  below.bind(2, static_cast<long long>(Last(no)));
  below.execDML();
  return added;
}

void MessageSearchIndex::BeginBuilderWrite(CppSQLite3DB& db) {
  ready_->LetWritersFirst();
  db.execDML(u"BEGIN IMMEDIATE");
}

void MessageSearchIndex::RollBackAndThrow(CppSQLite3DB& db) {
  try {
    db.execDML(u"ROLLBACK");
  } catch (const CppSQLite3Exception&) {
    // nothing was open any more
  }
  throw;  // the error being handled
}

bool MessageSearchIndex::BuildStep(CppSQLite3DB& db, const CString& sessionId,
                                   const CString& table, int64_t& no, int rows) {
  if (!attached_) return true;
  // One write transaction over the store and the index: the store's writers wait for
  // it, so the mark they test and the rows indexed agree.
  BeginBuilderWrite(db);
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
      const bool distrusted = ready_->TakeDistrusted(sessionId);
      if (known && c.builtTo < 0 && c.rows == count && c.maxRow == maxRow && !distrusted) {
        ready_->Add(c.no);
      } else {
        if (known) OnDrop(db, sessionId);
        ready_->Indexing();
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
    Commit(db);
  } catch (const CppSQLite3Exception&) {
    RollBackAndThrow(db);
  }
  return done;
}

bool MessageSearchIndex::MergeStep(CppSQLite3DB& db, int pages) {
  if (!attached_) return true;
  for (const char16_t* table : {u"Words", u"Grams"}) {
    // A negative count merges segments of every level; a merge that did work changes
    // at least two rows.
    const int before = sqlite3_total_changes(db.handle());
    db.execDML(CString::Formatted(u"INSERT INTO search.%s(%s, rank) VALUES('merge', %d)", table,
                                  table, -pages));
    if (sqlite3_total_changes(db.handle()) - before >= 2) return false;
  }
  return true;
}

int MessageSearchIndex::IndexPending(CppSQLite3DB& db, int rows) {
  if (!attached_) return 0;
  BeginBuilderWrite(db);
  int done = 0;
  try {
    std::vector<int64_t> keys;
    {
      CppSQLite3Statement list =
          db.cachedStatement(u"SELECT Key FROM search.Pending ORDER BY Key LIMIT ?");
      list.bind(1, rows);
      CppSQLite3Query q = list.execQuery();
      for (; !q.eof(); q.nextRow()) keys.push_back(q.getInt64At(0));
    }
    CppSQLite3Statement session =
        db.cachedStatement(u"SELECT SessionId FROM search.Conversations WHERE No=?");
    CppSQLite3Statement exists = db.cachedStatement(
        u"SELECT COUNT(*) AS n FROM main.sqlite_master WHERE type='table' AND name=? "
        u"COLLATE NOCASE");
    CppSQLite3Statement settled = db.cachedStatement(u"DELETE FROM search.Pending WHERE Key=?");
    int64_t no = -1;
    CString table;  // empty: the conversation or its table is gone
    for (const int64_t key : keys) {
      if (key >> kConversationShift != no) {
        no = key >> kConversationShift;
        table.Empty();
        session.bind(1, static_cast<long long>(no));
        CString sessionId;
        bool known = false;
        {
          CppSQLite3Query q = session.execQuery();
          if (!q.eof()) {
            sessionId = q.getStringField(u"SessionId");
            known = true;
          }
        }
        if (known) {
          exists.bind(1, sessionId.GetString());
          CppSQLite3Query q = exists.execQuery();
          if (!q.eof() && q.getIntField(u"n") > 0) table = CString(QuoteSqlIdentifier(sessionId));
        }
      }
      // The row's index entries as its table has it now: gone, changed or new. Each
      // statement by its rowid and with its text bound: FTS5 statements over a range of
      // rowids, or INSERT ... SELECT into FTS5, cost many times more per row.
      {
        CppSQLite3Statement indexed =
            db.cachedStatement(u"SELECT TextOnly FROM search.Words WHERE rowid=?");
        indexed.bind(1, static_cast<long long>(key));
        CppSQLite3Query q = indexed.execQuery();
        if (!q.eof()) {
          CppSQLite3Statement forget = db.cachedStatement(
              u"INSERT INTO search.Grams(Grams, rowid, TextOnly) VALUES('delete', ?, ?)");
          forget.bind(1, static_cast<long long>(key));
          BindText(forget, 2, q.fieldValue(0));
          forget.execDML();
          CppSQLite3Statement remove =
              db.cachedStatement(u"DELETE FROM search.Words WHERE rowid=?");
          remove.bind(1, static_cast<long long>(key));
          remove.execDML();
        }
      }
      if (!table.IsEmpty()) {
        CppSQLite3Statement read =
            db.cachedStatement(u"SELECT TextOnly FROM " + table + u" WHERE rowid=?");
        read.bind(1, static_cast<long long>(key - Base(no)));
        CppSQLite3Query q = read.execQuery();
        if (!q.eof()) {
          for (const char16_t* target : {u"Words", u"Grams"}) {
            CppSQLite3Statement add = db.cachedStatement(CString(u"INSERT INTO search.") + target +
                                                         u"(rowid, TextOnly) VALUES(?, ?)");
            add.bind(1, static_cast<long long>(key));
            BindText(add, 2, q.fieldValue(0));
            add.execDML();
          }
        }
      }
      settled.bind(1, static_cast<long long>(key));
      settled.execDML();
      ++done;
    }
    Commit(db);
  } catch (const CppSQLite3Exception&) {
    RollBackAndThrow(db);
  }
  return done;
}

void MessageSearchIndex::BeginWrite(CppSQLite3DB& db) {
  struct Waiting {
    SearchReadiness& ready;
    explicit Waiting(SearchReadiness& r) : ready(r) { ready.WriterWaits(); }
    ~Waiting() { ready.WriterDone(); }
  } waiting(*ready_);
  // The store's write lock at once (waiting for it), as BEGIN IMMEDIATE would take it,
  // but not the index file's: IMMEDIATE locks every attached file, and a write that
  // leaves the index alone (its conversation not indexed) would lock, commit and
  // unlock the index file too. Every writer of the index holds the store's lock first,
  // so the index is taken later without finding a newer commit in between.
  db.cachedStatement(u"BEGIN").execDML();
  try {
    db.cachedStatement(u"DELETE FROM main.LocalInfo WHERE 0").execDML();
  } catch (const CppSQLite3Exception&) {
    try {
      db.execDML(u"ROLLBACK");
    } catch (const CppSQLite3Exception&) {
    }
    throw;
  }
}

void MessageSearchIndex::Commit(CppSQLite3DB& db) {
  std::unique_lock<std::shared_mutex> alone(ready_->Commits());
  db.cachedStatement(u"COMMIT").execDML();
}

void MessageSearchIndex::TakeSnapshots(CppSQLite3DB& db) {
  if (!attached_) return;
  std::shared_lock<std::shared_mutex> shared(ready_->Commits());
  try {
    CppSQLite3Query store = db.execQuery(u"SELECT 1 FROM main.sqlite_master LIMIT 1");
    CppSQLite3Query index = db.execQuery(u"SELECT 1 FROM search.Conversations LIMIT 1");
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);  // the search finds the index unusable, and goes the plain way
  }
}

bool MessageSearchIndex::HasPending(CppSQLite3DB& db) {
  if (!attached_) return false;
  return db.execScalar(u"SELECT COUNT(*) FROM (SELECT 1 FROM search.Pending LIMIT 1)") > 0;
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

MessageSearchIndex::Answer MessageSearchIndex::Hits(CppSQLite3DB& db, const CString& sessionId,
                                                    const CString& text, int page,
                                                    const ReadRow& read,
                                                    std::vector<int64_t>& out) {
  out.clear();
  if (!attached_ || text.IsEmpty()) return Answer::kNone;
  try {
    Conversation conversation;
    if (!Find(db, sessionId, conversation) || conversation.builtTo >= 0 ||
        !ready_->Has(conversation.no)) {
      return Answer::kNone;
    }
    if (page == 0) return Answer::kHits;
    const int64_t base = Base(conversation.no);
    const int64_t last = Last(conversation.no);
    // Rows written since the index last took them in, newest first: each is a candidate
    // (checked on its row like the others), and its index entries, if any, are not.
    std::vector<int64_t> pending;
    {
      CppSQLite3Statement list = db.cachedStatement(
          u"SELECT Key FROM search.Pending WHERE Key BETWEEN ? AND ? ORDER BY Key DESC");
      list.bind(1, static_cast<long long>(base));
      list.bind(2, static_cast<long long>(last));
      CppSQLite3Query q = list.execQuery();
      for (; !q.eof(); q.nextRow()) pending.push_back(q.getInt64At(0) - base);
    }
    auto isPending = [&](int64_t rowid) {
      return std::binary_search(pending.begin(), pending.end(), rowid, std::greater<int64_t>());
    };
    // Texts of one or two characters: the character table, where a row holds the
    // token exactly when its text holds the text.
    const bool shortText = CodePoints(text) < 3;
    const CString words = shortText ? u"search.Grams" : u"search.Words";
    const CString match = shortText ? u"Grams MATCH ?" : u"Words MATCH ?";
    CString query;
    if (shortText) {
      query = GramQuery(text);
    } else {
      const std::vector<std::pair<CString, int>> placed = SpreadTrigrams(text, kProbedTrigrams);
      std::vector<CString> trigrams;
      for (const auto& p : placed) trigrams.push_back(p.first);
      if (trigrams.size() > kQueryTrigrams) {
        // The rarest few among the newest rows, where the walk starts: a trigram whose
        // newest kProbeRows rows reach further back is rarer there. FTS5 intersects the
        // long lists of common trigrams slowly; the LIKE check drops the rows the others
        // would have.
        struct Rarity {
          int rows;
          int64_t reach;  // key of the last row read: smaller is rarer
          size_t at;
          std::vector<int64_t> keys;  // the rows read
        };
        std::vector<Rarity> rarity;
        CppSQLite3Statement probe = db.cachedStatement(
            u"SELECT rowid FROM search.Words WHERE Words MATCH ? AND rowid BETWEEN ? AND ? "
            u"ORDER BY rowid DESC LIMIT ?");
        for (size_t k = 0; k < trigrams.size(); ++k) {
          probe.bind(1, TrigramQuery({trigrams[k]}).GetString());
          probe.bind(2, static_cast<long long>(base));
          probe.bind(3, static_cast<long long>(last));
          probe.bind(4, kProbeRows);
          Rarity r{0, last, k, {}};
          CppSQLite3Query q = probe.execQuery();
          for (; !q.eof(); q.nextRow()) {
            ++r.rows;
            r.reach = q.getInt64At(0);
            r.keys.push_back(r.reach);
          }
          // No indexed row holds this part of the text: only pending rows can.
          if (r.rows == 0 && pending.empty()) return Answer::kHits;
          rarity.push_back(r);
        }
        std::sort(rarity.begin(), rarity.end(), [](const Rarity& a, const Rarity& b) {
          return a.rows != b.rows ? a.rows < b.rows : a.reach < b.reach;
        });
        // Trigrams met in the same rows (parts of one longer word) narrow no further
        // than one of them: rarest first, those that share no character with one taken
        // (another part of the text), then the others; never one met in exactly the
        // same newest rows as one taken.
        std::vector<CString> rarest;
        std::vector<const Rarity*> taken;
        for (const bool apart : {true, false}) {
          for (const Rarity& r : rarity) {
            if (rarest.size() == kQueryTrigrams) break;
            const bool same = std::any_of(taken.begin(), taken.end(), [&](const Rarity* t) {
              return t == &r || t->keys == r.keys ||
                     (apart && std::abs(placed[t->at].second - placed[r.at].second) < 3);
            });
            if (same) continue;
            rarest.push_back(trigrams[r.at]);
            taken.push_back(&r);
          }
        }
        trigrams.swap(rarest);
      }
      query = TrigramQuery(trigrams);
    }

    // The block of the rows walked: its largest time, and the largest of it and of all
    // blocks below. Rows come newest first, so each block is read once.
    CppSQLite3Statement blocks = db.cachedStatement(
        u"SELECT MaxTime, BelowMax FROM search.Blocks WHERE Key=?");
    int64_t blockNo = -1, blockMax = 0, belowMax = 0;
    auto readBlock = [&](int64_t block) {
      if (block == blockNo) return true;
      blocks.bind(1, static_cast<long long>(base + block));
      CppSQLite3Query q = blocks.execQuery();
      if (q.eof()) return false;
      blockNo = block;
      blockMax = q.getInt64At(0, kNoTime);
      belowMax = q.getInt64At(1, kNoTime);
      return true;
    };

    // The page so far, in the plain query's order: newest first, hits of one time
    // newest stored first, as a page before a time has them.
    struct Hit {
      int64_t dateTime;
      int64_t rowid;
      bool operator<(const Hit& o) const {
        return dateTime != o.dateTime ? dateTime > o.dateTime : rowid > o.rowid;
      }
    };
    std::set<Hit> hits;
    CppSQLite3Statement walk = db.cachedStatement(u"SELECT rowid FROM " + words + u" WHERE " +
                                                  match +
                                                  u" AND rowid BETWEEN ? AND ? ORDER BY rowid DESC");
    walk.bind(1, query.GetString());
    walk.bind(2, static_cast<long long>(base));
    walk.bind(3, static_cast<long long>(last));
    CppSQLite3Query q = walk.execQuery();
    // The index's rows and the pending ones merged, newest rowid first.
    size_t nextPending = 0;
    for (;;) {
      while (!q.eof() && isPending(q.getInt64At(0) - base)) q.nextRow();
      const bool indexedNext = !q.eof() && (nextPending == pending.size() ||
                                            q.getInt64At(0) - base > pending[nextPending]);
      if (!indexedNext && nextPending == pending.size()) break;
      int64_t rowid = 0;
      if (indexedNext) {
        rowid = q.getInt64At(0) - base;
        q.nextRow();
      } else {
        rowid = pending[nextPending++];
      }
      const Row row = read(rowid);
      if (!row.exists && !indexedNext) continue;  // deleted, not yet taken out of the index
      // A row gone, or newer than its block says: the file was written without the index.
      if (!row.exists || !readBlock(rowid >> kBlockShift) || row.dateTime > blockMax) {
        return Answer::kStale;
      }
      if (row.hit) {
        hits.insert({row.dateTime, rowid});
        if (page > 0 && hits.size() > static_cast<size_t>(page)) hits.erase(std::prev(hits.end()));
      }
      // Every row left is in this block or below, no newer than belowMax: none of them
      // comes before the page's last hit.
      if (page > 0 && hits.size() == static_cast<size_t>(page) &&
          belowMax < std::prev(hits.end())->dateTime) {
        break;
      }
    }
    for (const Hit& hit : hits) out.push_back(hit.rowid);
    return Answer::kHits;
  } catch (const CppSQLite3Exception& error) {
    LogSqlError(error);
    out.clear();
    return Answer::kNone;
  }
}
