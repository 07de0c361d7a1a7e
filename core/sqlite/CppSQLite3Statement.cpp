#include "core/sqlite/CppSQLite3Statement.h"

#include <sqlite3.h>

#include <utility>

#include "core/sqlite/CppSQLite3Exception.h"
#include "core/sqlite/SqliteMessage.h"

CppSQLite3Statement::~CppSQLite3Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void CppSQLite3Statement::checkDB() const {
  if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Database not open");
}

void CppSQLite3Statement::checkVM() const {
  if (!stmt_) throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Null Virtual Machine pointer");
}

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

void CppSQLite3Statement::bind(int index, long value) {
  bind(index, static_cast<long long>(value));
}

void CppSQLite3Statement::bind(int index, long long value) {
  checkVM();
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, u"Error binding int param");
}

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
    int changes = sqlite3_changes(db_);
    rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
    return changes;
  }
  rc = sqlite3_reset(stmt_);
  throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
}

CppSQLite3Query CppSQLite3Statement::execQuery() {
  checkDB();
  checkVM();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) return CppSQLite3Query(db_, stmt_, true, false);
  if (rc == SQLITE_ROW) return CppSQLite3Query(db_, stmt_, false, false);
  rc = sqlite3_reset(stmt_);
  throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
}

void CppSQLite3Statement::reset() {
  checkVM();
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
}

void CppSQLite3Statement::finalize() {
  if (!stmt_) return;
  int rc = sqlite3_finalize(std::exchange(stmt_, nullptr));
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
}
