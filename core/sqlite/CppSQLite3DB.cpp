#include "core/sqlite/CppSQLite3DB.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "core/sqlite/SqliteMessage.h"
#include "core/sqlite/StoreFileCheck.h"
#include "core/sqlite/WalWriteBatching.h"
#include "platform/base/TextConv.h"

namespace {

// _wtoi rules: optional blanks, optional sign, then digits.
int LeadingNumber(const char16_t* text) {
  if (!text) return 0;
  while (*text == u' ' || (*text >= u'\t' && *text <= u'\r')) ++text;
  bool negative = false;
  if (*text == u'-' || *text == u'+') negative = (*text++ == u'-');
  long long value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    value = value * 10 + (*text - u'0');
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
  return static_cast<int>(value);
}

}  // namespace

CppSQLite3DB::~CppSQLite3DB() {
  try {
    close();
  } catch (...) {
  }
}

void CppSQLite3DB::checkDB() const {
  if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Database not open");
}

void CppSQLite3DB::open(const char16_t* file, Sharing sharing) {
  if (sharing == Sharing::kThisProcess && file) {
    if (const char* vfs = WalBatchingExclusiveVfsName()) return openThrough(vfs, file);
  }
  int rc = sqlite3_open16(file, &db_);
  if (rc != SQLITE_OK) {
    std::u16string message = SqliteMessage(db_);
    // A failed open still hands back a handle that must be released.
    sqlite3_close(std::exchange(db_, nullptr));
    throw CppSQLite3Exception(rc, message.c_str());
  }
  setBusyTimeout(busyTimeoutMs_);
}

void CppSQLite3DB::openThrough(const char* vfs, const char16_t* file) {
  const std::string name = CStringToUtf8(std::u16string_view(file));
  int rc = sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  if (rc != SQLITE_OK) {
    std::u16string message = SqliteMessage(db_);
    sqlite3_close(std::exchange(db_, nullptr));
    throw CppSQLite3Exception(rc, message.c_str());
  }
  setBusyTimeout(busyTimeoutMs_);
}

void CppSQLite3DB::openStore(const char16_t* file, Check check, Sharing sharing) {
  // A file this process has open already is neither checked nor moved aside (the check's
  // own file locks would also undo the lock that keeps it to this process).
  if (check == Check::kFirst && file &&
      !(sharing == Sharing::kThisProcess &&
        WalBatchingOpenHere(CStringToUtf8(std::u16string_view(file)).c_str()))) {
    SetAsideIfDamaged(CString(file));
  }
  // Through the VFS that writes a commit's log frames at once (WalWriteBatching.h).
  const char* vfs = !file                              ? nullptr
                    : sharing == Sharing::kThisProcess ? WalBatchingExclusiveVfsName()
                                                       : WalBatchingVfsName();
  if (vfs) {
    openThrough(vfs, file);
  } else {
    open(file);
  }
  storeFile_ = file ? file : u"";
  // Each may fail on a file that is no database; the store's first statement then
  // reports it, as it would without these.
  for (const char16_t* pragma :
       {u"PRAGMA encoding='UTF-8'", u"PRAGMA journal_mode=WAL", u"PRAGMA synchronous=NORMAL"}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare16_v2(db_, pragma, -1, &stmt, nullptr) == SQLITE_OK && stmt) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
      }
    }
    sqlite3_finalize(stmt);
  }
  std::u16string message;
  if (const int rc = probeWrite(message); rc != SQLITE_OK) {
    storeFile_.clear();  // not closed by its store: no mark
    sqlite3_close(std::exchange(db_, nullptr));
    throw CppSQLite3Exception(rc, message.c_str());
  }
  WatchStoreWrites(db_, !writeFailuresToldByStore_);
}

// A write in a transaction that is rolled back at once: it changes nothing, but needs
// the write lock and, without a write-ahead log, the journal, as any write would. A file
// another process is writing now is not waited for (nor judged). SQLite's result when
// the file would not take the write, else SQLITE_OK.
int CppSQLite3DB::probeWrite(std::u16string& message) {
  sqlite3_busy_timeout(db_, 0);
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    int version = 0;
    rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr);
    if (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    const std::string same = "PRAGMA user_version=" + std::to_string(version);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, same.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) message = SqliteMessage(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    message = SqliteMessage(db_);
  }
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  // Anything else (a file that is no database) is for the store's first statement.
  return FileRefusedWrite(rc) ? rc : SQLITE_OK;
}

void CppSQLite3DB::close() {
  if (!db_) return;
  dropCache();
  WatchStoreWrites(db_, false);
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
  db_ = nullptr;
  // Closed by its store: as sound as SQLite left it.
  if (!storeFile_.empty()) MarkStoreSound(CString(std::exchange(storeFile_, std::u16string())));
}

void CppSQLite3DB::setBusyTimeout(int milliseconds) {
  busyTimeoutMs_ = milliseconds;
  if (db_) sqlite3_busy_timeout(db_, busyTimeoutMs_);
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char16_t* sql) {
  checkDB();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare16_v2(db_, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
  return CppSQLite3Statement(db_, stmt);
}

CppSQLite3Statement CppSQLite3DB::cachedStatement(const char16_t* sql) {
  checkDB();
  std::u16string key(sql ? sql : u"");
  sqlite3_stmt* stmt = nullptr;
  auto it = cache_.find(key);
  if (it != cache_.end() && !it->second.empty()) {
    stmt = it->second.back();
    it->second.pop_back();
    --idle_;
  } else {
    int rc = sqlite3_prepare16_v2(db_, key.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
  }
  CppSQLite3Statement statement(db_, stmt);
  if (stmt) {
    statement.cache_ = this;
    statement.cacheKey_ = std::move(key);
  }
  return statement;
}

void CppSQLite3DB::giveBack(std::u16string&& sql, sqlite3_stmt* stmt) noexcept {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // Each conversation has statements of its own; a bound keeps the many of a long
  // session from piling up.
  if (idle_ >= kMaxIdleStatements) dropCache();
  try {
    cache_[std::move(sql)].push_back(stmt);
    ++idle_;
  } catch (...) {
    sqlite3_finalize(stmt);
  }
}

void CppSQLite3DB::dropCache() noexcept {
  for (auto& [sql, list] : cache_) {
    for (sqlite3_stmt* stmt : list) sqlite3_finalize(stmt);
  }
  cache_.clear();
  idle_ = 0;
}

int CppSQLite3DB::execDML(const char16_t* sql) {
  checkDB();
  int rc;
  do {
    CppSQLite3Statement statement = compileStatement(sql);
    sqlite3_stmt* stmt = statement.stmt_;
    if (!stmt) return SQLITE_OK;  // nothing but blanks or comments
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ERROR) {
      std::u16string message = SqliteMessage(db_);
      // The statement goes with the exception, so the connection can close.
      sqlite3_finalize(std::exchange(statement.stmt_, nullptr));
      throw CppSQLite3Exception(SQLITE_ERROR, message.c_str());
    }
    rc = sqlite3_finalize(std::exchange(statement.stmt_, nullptr));
  } while (rc == SQLITE_SCHEMA);
  if (rc != SQLITE_OK) NoteStoreWriteFailed(db_, rc);
  return rc;
}

CppSQLite3Query CppSQLite3DB::execQuery(const char16_t* sql) {
  checkDB();
  for (;;) {
    CppSQLite3Statement statement = compileStatement(sql);
    sqlite3_stmt* stmt = statement.stmt_;
    if (!stmt) return CppSQLite3Query(db_, nullptr, true);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
      statement.stmt_ = nullptr;  // the query owns it from here
      return CppSQLite3Query(db_, stmt, rc == SQLITE_DONE);
    }
    std::u16string message = SqliteMessage(db_);
    rc = sqlite3_finalize(std::exchange(statement.stmt_, nullptr));
    if (rc != SQLITE_SCHEMA) {
      NoteStoreWriteFailed(db_, rc);
      throw CppSQLite3Exception(rc, message.c_str());
    }
  }
}

int CppSQLite3DB::execScalar(const char16_t* sql) {
  CppSQLite3Query query = execQuery(sql);
  if (query.stmt_ == nullptr) {
    throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Null Virtual Machine pointer");
  }
  if (query.eof() || query.numFields() < 1) {
    throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Invalid scalar query");
  }
  return LeadingNumber(query.fieldValue(0));
}

bool CppSQLite3DB::tableExists(const char16_t* table) {
  CppSQLite3Statement statement =
      compileStatement(u"select count(*) from sqlite_master where type='table' and name=?");
  statement.bind(1, table);
  CppSQLite3Query query = statement.execQuery();
  if (query.eof() || query.numFields() < 1) {
    throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Invalid scalar query");
  }
  return LeadingNumber(query.fieldValue(0)) > 0;
}
