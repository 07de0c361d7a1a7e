#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/log/LogSqlError.h"
#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImMsgFromJson.h"
#include "im/storage/CStorage_Im.h"
#include "im/storage/CStorage_ImConnection.h"
#include "im/storage/SearchPattern.h"
#include "im/storage/SessionTableName.h"
#include "im/storage/StoreSchema.h"

namespace im_storage {

// The id a reader sees: the message id followed by "MsgId" when the first
// content item carries the message's own id.
void AdjustId(ImMsg& msg) {
  if (msg.CItems.empty()) return;
  const ImMsgItem& first = msg.CItems.front();
  const auto id = first.find(std::u16string_view(kAttrId));
  if (id != first.end() && id->second == msg.Id) msg.Id += u"MsgId";
}

// Appends the messages of the query's Data column; rows that do not parse are
// skipped. Stops after `limit` messages when limit >= 0. Returns how many it read.
int ReadMessages(CppSQLite3Statement& stmt, std::vector<ImMsg>& out, bool adjustIds, int limit) {
  int read = 0;
  CppSQLite3Query q = stmt.execQuery();
  for (; !q.eof() && (limit < 0 || read < limit); q.nextRow()) {
    ImMsg msg;
    if (!ImMsgFromJson(q.getStringField(u"Data"), msg)) continue;
    if (adjustIds) AdjustId(msg);
    out.push_back(std::move(msg));
    ++read;
  }
  return read;
}

}  // namespace im_storage

using namespace im_storage;

namespace {

// What a page query read: rows after the skipped first one, the key of the first row
// it saw and, when the rows came to the page's count, that of the last.
struct PageRead {
  int rows = 0;
  bool sawFirst = false;
  PageKey first, last;
};

// Whether the file keeps its text in UTF-8, so that a row's text is read without
// conversion.
bool KeepsUtf8(CppSQLite3DB& db) {
  CppSQLite3Statement stmt = db.cachedStatement(u"PRAGMA encoding");
  CppSQLite3Query q = stmt.execQuery();
  return !q.eof() && CString(q.getStringField(u"encoding")) == u"UTF-8";
}

// Reads a page query's rows (RowKey, DateTime, Data); with skipFirst the first row
// only gives its key. Rows whose Data does not parse count but are not appended. The
// last key is read only at row `count`, where a full page ends: a shorter page marks
// nothing.
PageRead ReadPageRows(CppSQLite3Statement& stmt, std::vector<ImMsg>& out, bool skipFirst, int count,
                      bool utf8) {
  PageRead read;
  CppSQLite3Query q = stmt.execQuery();
  if (q.eof()) return read;
  // Columns looked up once per page, the text decoded where SQLite holds it.
  const int timeColumn = q.fieldIndex(u"DateTime"), rowColumn = q.fieldIndex(u"RowKey");
  const int dataColumn = q.fieldIndex(u"Data");
  // Each message is built at this time and gets its own from its row.
  static const Poco::LocalDateTime placeholder = MinLocalDateTime();
  LocalDateTimeBatch times;
  const auto key = [&] { return PageKey{q.getInt64At(timeColumn), q.getInt64At(rowColumn)}; };
  for (; !q.eof(); q.nextRow()) {
    if (!read.sawFirst) {
      read.sawFirst = true;
      read.first = key();
      if (skipFirst) continue;
    }
    if (++read.rows == count) read.last = key();
    out.emplace_back(placeholder);
    bool timeRead = false;
    // The usual text straight from SQLite's UTF-8; any other through its UTF-16 form.
    int parsed =
        utf8 ? ImMsgFromJsonUtf8Fresh(q.fieldValueUtf8(dataColumn), out.back(), &timeRead, &times)
             : -1;
    if (parsed < 0) {
      const char16_t* data = q.fieldValue(dataColumn);
      parsed = ImMsgFromJsonFresh(data ? data : u"", out.back(), &timeRead, &times);
    }
    if (!parsed) {
      out.pop_back();
      continue;
    }
    if (!timeRead) out.back().DateTime = Poco::LocalDateTime();  // as a new message has
    AdjustId(out.back());
  }
  return read;
}

// The paged reads' one rule for their arguments: a negative offset starts at the first
// row, and a count of 0 or less reads nothing (SQLite would take a negative LIMIT as no
// limit at all). False: nothing to read.
bool PageBounds(int& offset, int count) {
  if (offset < 0) offset = 0;
  return count > 0;
}

// Rows of a page query come in DateTime order, ties in insertion order; newest first is
// that order backwards, so that a page turned round for display keeps ties in insertion
// order.
const char16_t* PageOrder(int before) {
  return before ? u" ORDER BY DateTime DESC, rowid DESC" : u" ORDER BY DateTime, rowid";
}

// A read transaction: the page and the data version it is checked against see one
// snapshot.
class ReadTransaction {
 public:
  explicit ReadTransaction(CppSQLite3DB& db) : db_(db) { db_.cachedStatement(u"BEGIN").execDML(); }
  ~ReadTransaction() {
    try {
      db_.cachedStatement(u"COMMIT").execDML();
    } catch (const CppSQLite3Exception&) {
      try {
        db_.execDML(u"ROLLBACK");
      } catch (const CppSQLite3Exception&) {
      }
    }
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  CppSQLite3DB& db_;
};

// What identifies the content of the file as this connection sees it: another
// connection's commit changes the data version, this connection's own writes its
// change count.
void ReadVersion(CppSQLite3DB& db, int64_t& dataVersion, int64_t& changes) {
  CppSQLite3Statement stmt = db.cachedStatement(u"PRAGMA data_version");
  CppSQLite3Query q = stmt.execQuery();
  dataVersion = q.eof() ? -1 : q.getInt64Field(u"data_version", -1);
  changes = sqlite3_total_changes64(db.handle());
}

// The condition on ItemType, with its patterns bound from `index` on. Returns
// the next free parameter index.
CString TypeCondition(const CString& itemType) {
  return itemType == kItemFile ? u"(ItemType LIKE ? OR ItemType LIKE ?)" : u"ItemType LIKE ?";
}
int BindTypePatterns(CppSQLite3Statement& stmt, int index, const CString& itemType) {
  if (itemType == kItemFile) {
    stmt.bind(index++, u"%File%");
    stmt.bind(index++, u"%MsgFile%");
  } else {
    stmt.bind(index++, (u"%" + itemType + u"%").GetString());
  }
  return index;
}

// How many rows of the conversation have the id (0 without its table).
int CountStored(CppSQLite3DB& db, const CString& sessionId, const CString& msgId) {
  if (!TableExists(db, sessionId)) return 0;
  CppSQLite3Statement count = db.cachedStatement(CountSql(sessionId));
  return CountById(count, msgId);
}

// The stored message with the id, as a reader sees it; 0 when there is none.
int ReadById(CppSQLite3DB& db, const CString& sessionId, const CString& msgId, ImMsg& out) {
  if (!TableExists(db, sessionId)) return 0;
  CppSQLite3Statement stmt =
      db.cachedStatement(u"SELECT Data FROM " + Table(sessionId) + u" WHERE Id=? LIMIT 1");
  stmt.bind(1, msgId.GetString());
  std::vector<ImMsg> found;
  if (ReadMessages(stmt, found, true) == 0) return 0;
  out = std::move(found.front());
  return 1;
}

}  // namespace

int CStorage_Im::Get(const CString& sessionId, const CString& msgId, ImMsg& out) {
  if (!IsSessionTableName(sessionId)) return 0;
  return WithConnection(0, [&](CppSQLite3DB& db) { return ReadById(db, sessionId, msgId, out); });
}

int CStorage_Im::Exists(const CString& sessionId, const CString& msgId) {
  if (!IsSessionTableName(sessionId)) return 0;
  return WithConnection(0, [&](CppSQLite3DB& db) { return CountStored(db, sessionId, msgId); });
}

void CStorage_Im::GetPage(const CString& sessionId, const Poco::LocalDateTime& time,
                          std::vector<ImMsg>& out, int offset, int count, int before) {
  ReadPage(sessionId, time, out, nullptr, offset, count, before);
}

void CStorage_Im::GetPageByType(const CString& sessionId, const Poco::LocalDateTime& time,
                                std::vector<ImMsg>& out, const CString& itemType, int offset,
                                int count, int before) {
  ReadPage(sessionId, time, out, &itemType, offset, count, before);
}

// Rows at or before (or at or after) the time, in DateTime order with ties in
// insertion order, from the offset on. A page that follows one read before, with the
// file unchanged in between, starts after that page's last row (found through the
// index at once) instead of stepping over `offset` rows: the same rows either way.
void CStorage_Im::ReadPage(const CString& sessionId, const Poco::LocalDateTime& time,
                           std::vector<ImMsg>& out, const CString* itemType, int offset, int count,
                           int before) {
  out.clear();
  if (!IsSessionTableName(sessionId) || !PageBounds(offset, count)) return;
  // Filled in place: a message's move may copy (its time has no noexcept move).
  out.reserve(std::min(count, 1000));
  WithConnection(0, [&](CppSQLite3DB& db) {
    ReadTransaction snapshot(db);
    int64_t dataVersion = 0, changes = 0;
    ReadVersion(db, dataVersion, changes);
    PageMarks& marks = MarksOf(db);
    // The table found by a read of the same content is there still.
    if (!marks.TableKnown(sessionId, dataVersion, changes)) {
      if (!TableExists(db, sessionId)) return 0;
      marks.RememberTable(sessionId, dataVersion, changes);
    }
    if (marks.Utf8() < 0) marks.RememberUtf8(KeepsUtf8(db));
    const bool utf8 = marks.Utf8() == 1;
    const PageShape shape{sessionId, itemType != nullptr, itemType ? *itemType : CString(),
                          LocalDateTimeToTimestamp(time), before};
    const CString head = u"SELECT rowid AS RowKey, DateTime, Data FROM " + Table(sessionId);
    const CString typeCondition = itemType ? u" AND " + TypeCondition(*itemType) : CString();
    const CString order = PageOrder(before);
    const bool keyed = offset > 0;
    PageRead read;
    if (const PageKey* after = keyed ? marks.Find(shape, offset, dataVersion, changes) : nullptr) {
      CppSQLite3Statement stmt =
          db.cachedStatement(head +
                             (before ? u" WHERE DateTime<=? AND NOT (DateTime=? AND rowid>=?)"
                                     : u" WHERE DateTime>=? AND NOT (DateTime=? AND rowid<=?)") +
                             typeCondition + order + u" LIMIT ?");
      stmt.bind(1, static_cast<long long>(after->time));
      stmt.bind(2, static_cast<long long>(after->time));
      stmt.bind(3, static_cast<long long>(after->row));
      int next = itemType ? BindTypePatterns(stmt, 4, *itemType) : 4;
      stmt.bind(next, count);
      read = ReadPageRows(stmt, out, false, count, utf8);
    } else {
      CppSQLite3Statement stmt =
          db.cachedStatement(head + (before ? u" WHERE DateTime<=?" : u" WHERE DateTime>=?") +
                             typeCondition + order + u" LIMIT ?, ?");
      stmt.bind(1, static_cast<long long>(shape.time));
      int next = itemType ? BindTypePatterns(stmt, 2, *itemType) : 2;
      // One row more in front: its key marks this offset for the next read of it.
      stmt.bind(next, keyed ? offset - 1 : offset);
      stmt.bind(next + 1, keyed ? static_cast<long long>(count) + 1 : count);
      read = ReadPageRows(stmt, out, keyed, count, utf8);
      if (keyed && read.sawFirst) marks.Remember(shape, offset, read.first, dataVersion, changes);
    }
    // The next page's offset, unless it is beyond what an offset can say.
    if (read.rows == count && offset <= std::numeric_limits<int>::max() - read.rows) {
      marks.Remember(shape, offset + read.rows, read.last, dataVersion, changes);
    }
    return 0;
  });
}

void CStorage_Im::GetFiles(const CString& sessionId, const CString& itemType,
                           std::vector<ImMsg>& out) {
  out.clear();
  if (!IsSessionTableName(sessionId)) return;
  WithConnection(0, [&](CppSQLite3DB& db) {
    if (!TableExists(db, sessionId)) return 0;
    CppSQLite3Statement stmt =
        db.compileStatement(u"SELECT Data FROM " + Table(sessionId) + u" WHERE " +
                            TypeCondition(itemType) + PageOrder(1));
    BindTypePatterns(stmt, 1, itemType);
    return ReadMessages(stmt, out, true);
  });
}

// The index's hits (each candidate checked with the plain condition on its row), in the
// plain query's order; the page's messages are then read. A candidate whose row is gone
// or newer than the index says means the conversation's index is stale (`stale`): it is
// to be built again. False (also while the index is not ready): the plain query
// answers.
bool CStorage_Im::ReadIndexedHits(CppSQLite3DB& db, const CString& sessionId, const CString& text,
                                  const CString& pattern, int offset, int count,
                                  std::vector<ImMsg>& out, bool& stale) {
  out.clear();
  MessageSearchIndex& index = IndexOf(db);
  if (!index.IsAttached()) return false;
  if (!index.IsReady(db, sessionId)) {
    builder_.Request(sessionId, Table(sessionId));  // the plain query meanwhile
    return false;
  }
  CppSQLite3Statement check =
      db.cachedStatement(u"SELECT DateTime, TextOnly LIKE ? ESCAPE '&' AS Hit FROM " +
                         Table(sessionId) + u" WHERE rowid=?");
  const MessageSearchIndex::ReadRow read = [&](int64_t rowid) {
    MessageSearchIndex::Row row;
    check.bind(1, pattern.GetString());
    check.bind(2, static_cast<long long>(rowid));
    CppSQLite3Query q = check.execQuery();
    if (q.eof()) return row;
    row.exists = true;
    row.dateTime = q.getInt64At(0, INT64_MIN);  // NULL sorts below every time
    row.hit = q.getInt64At(1) == 1;
    return row;
  };
  std::vector<int64_t> hits;
  // The hits up to the page's end; all of them when that is beyond what an int says.
  const int64_t end = static_cast<int64_t>(offset) + count;
  const int page = end > std::numeric_limits<int>::max() ? -1 : static_cast<int>(end);
  switch (index.Hits(db, sessionId, text, page, read, hits)) {
    case MessageSearchIndex::Answer::kHits:
      break;
    case MessageSearchIndex::Answer::kStale:
      stale = true;
      return false;
    case MessageSearchIndex::Answer::kNone:
      return false;
  }
  CppSQLite3Statement data =
      db.cachedStatement(u"SELECT Data FROM " + Table(sessionId) + u" WHERE rowid=?");
  for (size_t i = static_cast<size_t>(offset); i < hits.size(); ++i) {
    data.bind(1, static_cast<long long>(hits[i]));
    CppSQLite3Query q = data.execQuery();
    if (q.eof()) continue;
    ImMsg msg;
    if (ImMsgFromJson(q.getStringField(u"Data"), msg)) out.push_back(std::move(msg));
  }
  return true;
}

void CStorage_Im::SearchTextPage(const CString& text, std::vector<ImMsg>& out,
                                 const CString& sessionId, int offset, int count) {
  out.clear();
  if (!IsSessionTableName(sessionId) || !PageBounds(offset, count)) return;
  WithConnection(0, [&](CppSQLite3DB& db) {
    if (!TableExists(db, sessionId)) return 0;
    const CString pattern = MakeSearchPattern(text);
    bool answered = false, stale = false;
    {
      // The index and its pending rows as of one moment, whoever takes the rows in.
      std::optional<ReadTransaction> snapshot;
      if (sqlite3_get_autocommit(db.handle())) {
        snapshot.emplace(db);
        IndexOf(db).TakeSnapshots(db);
      }
      answered = ReadIndexedHits(db, sessionId, text, pattern, offset, count, out, stale);
    }
    if (stale) {
      // Written once the snapshot is over: a read transaction could not always write.
      try {
        IndexOf(db).Invalidate(db, sessionId);
      } catch (const CppSQLite3Exception& error) {
        LogSqlError(error);
        IndexOf(db).Distrust(sessionId);
      }
      builder_.Request(sessionId, Table(sessionId));
    }
    if (answered) return static_cast<int>(out.size());
    // Short texts, dense matches, no usable index: the plain query.
    CppSQLite3Statement stmt = db.cachedStatement(
        u"SELECT Data FROM " + Table(sessionId) +
        u" WHERE TextOnly LIKE ? ESCAPE '&' ORDER BY DateTime DESC, rowid DESC LIMIT ?, ?");
    stmt.bind(1, pattern.GetString());
    stmt.bind(2, offset);
    stmt.bind(3, count);
    return ReadMessages(stmt, out, false);
  });
}

void CStorage_Im::SearchText(const CString& text, std::vector<ImMsg>& out, int count) {
  out.clear();
  if (count <= 0) return;
  WithConnection(0, [&](CppSQLite3DB& db) {
    CString pattern = MakeSearchPattern(text);
    int wanted = count;
    for (const CString& name : TableNames(db)) {
      if (wanted <= 0) break;
      if (name.CompareNoCase(kLocalInfo) == 0 || !IsSessionTableName(name)) continue;
      CppSQLite3Statement stmt = db.compileStatement(
          u"SELECT Data FROM " + Table(name) +
          u" WHERE TextOnly LIKE ? ESCAPE '&' ORDER BY DateTime DESC, rowid DESC LIMIT ?");
      stmt.bind(1, pattern.GetString());
      stmt.bind(2, wanted);
      wanted -= ReadMessages(stmt, out, false, wanted);
    }
    return 0;
  });
}

int CStorage_Im::GetLocalInfo(const CString& msgId, const CString& itemId, const CString& key,
                              CString& value) {
  return WithConnection(0, [&](CppSQLite3DB& db) {
    CppSQLite3Statement stmt = db.cachedStatement(
        u"SELECT Value FROM LocalInfo WHERE MsgId=? AND ItemId=? AND Key=? LIMIT 1");
    stmt.bind(1, msgId.GetString());
    stmt.bind(2, itemId.GetString());
    stmt.bind(3, key.GetString());
    CppSQLite3Query q = stmt.execQuery();
    if (q.eof()) return 0;
    value = q.getStringField(u"Value");
    return 1;
  });
}

void CStorage_Im::GetLocalInfoMsgIds(const CString& key, std::vector<CString>& out) {
  out.clear();
  WithConnection(0, [&](CppSQLite3DB& db) {
    CppSQLite3Statement stmt = db.cachedStatement(
        u"SELECT DISTINCT MsgId FROM LocalInfo WHERE Key=? AND (ItemId='' OR ItemId IS NULL)");
    stmt.bind(1, key.GetString());
    CppSQLite3Query q = stmt.execQuery();
    for (; !q.eof(); q.nextRow()) out.push_back(q.getStringField(u"MsgId"));
    return 0;
  });
}

int CStorage_Im::FindById(const CString& msgId, ImMsg& out) {
  // Every look-up in the file the call came in for; the connection is taken for one
  // table at a time.
  const uint64_t entered = callGeneration_;
  std::vector<CString> tables;
  WithConnectionFor(entered, 0, [&](CppSQLite3DB& db) {
    for (const CString& name : TableNames(db)) {
      if (name.CompareNoCase(kLocalInfo) != 0 && IsSessionTableName(name)) tables.push_back(name);
    }
    return 0;
  });
  for (const CString& table : tables) {
    if (WithConnectionFor(entered, 0, [&](CppSQLite3DB& db) {
          return CountStored(db, table, msgId) && ReadById(db, table, msgId, out) ? 1 : 0;
        })) {
      return 1;
    }
  }
  return 0;
}

bool CStorage_Im::SearchIndexReadyForTests(const CString& sessionId) {
  return WithConnection(false,
                        [&](CppSQLite3DB& db) { return IndexOf(db).IsReady(db, sessionId); });
}
