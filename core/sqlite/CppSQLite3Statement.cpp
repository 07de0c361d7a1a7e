/*
 * Binds values to a compiled statement, runs it and ends its life. CppSQLite3DB makes the object;
 * callers then bind and use execDML() or execQuery(), and can repeat that after a reset. Failures
 * while running go through Fail(), which notes them before throwing, whereas bind errors are
 * thrown directly. A statement from the connection's cache carries its SQL text as the key under
 * which it is given back.
 */
#include "core/sqlite/CppSQLite3Statement.h"

#include <sqlite3.h>

#include <utility>

#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/CppSQLite3Exception.h"
#include "core/sqlite/SqliteMessage.h"
#include "core/sqlite/StoreFileCheck.h"

CppSQLite3Statement::~CppSQLite3Statement() { release(); }

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      cacheKey_(std::move(other.cacheKey_)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    cacheKey_ = std::move(other.cacheKey_);
  }
  return *this;
}

// Both pointers are cleared first, so a second call does nothing. The CppSQLite3DB object must
// still exist when a cached statement goes, as it is asked for its handle here.
void CppSQLite3Statement::release() noexcept {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  CppSQLite3DB* cache = std::exchange(cache_, nullptr);
  if (!stmt) return;
  // Kept only while the connection that compiled it is still open.
  if (cache && cache->handle() == db_) {
    cache->giveBack(std::move(cacheKey_), stmt);
  } else {
    sqlite3_finalize(stmt);
  }
}

void CppSQLite3Statement::checkDB() const {
  if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Database not open");
}

void CppSQLite3Statement::checkVM() const {
  if (!stmt_) throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Null Virtual Machine pointer");
}

// SQLite refuses to bind while the statement stands on a row, so a query over it must be finalized
// or reset first. An index below 1 or past the last parameter throws SQLITE_RANGE.
void CppSQLite3Statement::bind(int index, const char16_t* value) {
  checkVM();
  int rc = sqlite3_bind_text16(stmt_, index, value, -1, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, u"Error binding string param");
}

void CppSQLite3Statement::bind(int index, int value) {
  checkVM();
  int rc = sqlite3_bind_int(stmt_, index, value);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, u"Error binding int param");
}

// The width of long depends on the platform, so it is bound as 64 bits.
void CppSQLite3Statement::bind(int index, long value) {
  bind(index, static_cast<long long>(value));
}

void CppSQLite3Statement::bind(int index, long long value) {
  checkVM();
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, u"Error binding int param");
}

// Null bytes bind SQL NULL whatever the length; a non-null pointer with length 0 binds an empty
// blob.
void CppSQLite3Statement::bind(int index, const void* bytes, int length) {
  checkVM();
  int rc = sqlite3_bind_blob(stmt_, index, bytes, length, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, u"Error binding blob param");
}

void CppSQLite3Statement::bindNull(int index) {
  checkVM();
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, u"Error binding NULL param");
}

int CppSQLite3Statement::execDML() {
  checkDB();
  checkVM();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) {
    // SQLite counts only INSERT, UPDATE and DELETE here: after a CREATE TABLE this is still the
    // count of the last such statement.
    int changes = sqlite3_changes(db_);
    rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) Fail(rc);
    return changes;
  }
  Fail(sqlite3_reset(stmt_));
}

// Takes the first step itself, so the query knows at once whether there is a row. The last
// argument, false, marks the statement as borrowed.
CppSQLite3Query CppSQLite3Statement::execQuery() {
  checkDB();
  checkVM();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) return CppSQLite3Query(db_, stmt_, true, false);
  if (rc == SQLITE_ROW) return CppSQLite3Query(db_, stmt_, false, false);
  Fail(sqlite3_reset(stmt_));
}

// SQLite's reset returns the error of the last step again, so this can throw for an earlier
// failure.
void CppSQLite3Statement::reset() {
  checkVM();
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) Fail(rc);
}

void CppSQLite3Statement::Fail(int rc) const {
  const std::u16string message = SqliteMessage(db_);
  NoteStoreWriteFailed(db_, rc);
  throw CppSQLite3Exception(rc, message.c_str());
}

// Without its cache the statement is finalized for good and not given back. The pointer is emptied
// before a throw, leaving nothing for the destructor.
void CppSQLite3Statement::finalize() {
  if (!stmt_) return;
  cache_ = nullptr;
  int rc = sqlite3_finalize(std::exchange(stmt_, nullptr));
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
}
