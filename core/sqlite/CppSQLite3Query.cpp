/*
 * Walks the rows of a statement that its maker has already stepped once, so a new query stands on
 * its first row or at its end. Field getters check the statement and the index, then read the
 * current row straight from SQLite; nextRow() steps on and updates the end flag. An owned
 * statement is finalized at the end, while a borrowed one is only reset, so that its
 * CppSQLite3Statement can run it again.
 */
#include "core/sqlite/CppSQLite3Query.h"

#include <sqlite3.h>

#include <utility>

#include "core/sqlite/CppSQLite3Exception.h"
#include "core/sqlite/SqliteMessage.h"

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownsStatement)
    : db_(db),
      stmt_(stmt),
      eof_(eof),
      columns_(stmt ? sqlite3_column_count(stmt) : 0),
      ownsStatement_(ownsStatement) {}

CppSQLite3Query::~CppSQLite3Query() { release(); }

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      eof_(other.eof_),
      columns_(other.columns_),
      ownsStatement_(other.ownsStatement_) {}

// The old statement is released before the new one is taken, or it would leak. The self-check
// keeps a query from releasing the very statement it should keep.
CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    eof_ = other.eof_;
    columns_ = other.columns_;
    ownsStatement_ = other.ownsStatement_;
  }
  return *this;
}

void CppSQLite3Query::release() noexcept {
  if (!stmt_) return;
  if (ownsStatement_) {
    sqlite3_finalize(stmt_);
  } else {
    sqlite3_reset(stmt_);
  }
  stmt_ = nullptr;
}

void CppSQLite3Query::checkVM() const {
  if (!stmt_) throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Null Virtual Machine pointer");
}

// The statement is checked first, so a query without one reports that and not a bad index. With 3
// columns, 0 to 2 pass.
void CppSQLite3Query::checkIndex(int index) const {
  checkVM();
  if (index < 0 || index >= columns_) {
    throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Invalid field index requested");
  }
}

// Scans the columns from the left, so of two with the same name the first is found. An unknown or
// null name throws.
int CppSQLite3Query::fieldIndex(const char16_t* name) const {
  checkVM();
  if (name) {
    std::u16string_view wanted(name);
    for (int i = 0; i < columns_; ++i) {
      auto column = static_cast<const char16_t*>(sqlite3_column_name16(stmt_, i));
      if (column && wanted == column) return i;
    }
  }
  throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Invalid field name requested");
}

const char16_t* CppSQLite3Query::fieldName(int index) const {
  checkIndex(index);
  return static_cast<const char16_t*>(sqlite3_column_name16(stmt_, index));
}

int CppSQLite3Query::fieldDataType(int index) const {
  checkIndex(index);
  return sqlite3_column_type(stmt_, index);
}

// The text belongs to SQLite: it lasts until the next step, reset or finalize, or until the same
// column is read in another encoding. Copy it to keep it longer.
const char16_t* CppSQLite3Query::fieldValue(int index) const {
  checkIndex(index);
  return static_cast<const char16_t*>(sqlite3_column_text16(stmt_, index));
}

const char* CppSQLite3Query::fieldValueUtf8(int index) const {
  checkIndex(index);
  return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
}

const char16_t* CppSQLite3Query::getStringField(const char16_t* name) const {
  const char16_t* value = fieldValue(fieldIndex(name));
  return value ? value : u"";
}

// The type is asked before the value, because SQLite leaves it undefined once a read has converted
// the column. A value beyond 32 bits loses its upper half: 4294967297 reads as 1.
int CppSQLite3Query::getIntField(const char16_t* name, int nullValue) const {
  int index = fieldIndex(name);
  if (fieldDataType(index) == SQLITE_NULL) return nullValue;
  return sqlite3_column_int(stmt_, index);
}

std::int64_t CppSQLite3Query::getInt64Field(const char16_t* name, std::int64_t nullValue) const {
  int index = fieldIndex(name);
  if (fieldDataType(index) == SQLITE_NULL) return nullValue;
  return sqlite3_column_int64(stmt_, index);
}

std::int64_t CppSQLite3Query::getInt64At(int index, std::int64_t nullValue) const {
  // NULL reads as 0 already: the type (one more call into SQLite) only for another stand-in.
  if (nullValue == 0) {
    checkIndex(index);
    return sqlite3_column_int64(stmt_, index);
  }
  if (fieldDataType(index) == SQLITE_NULL) return nullValue;
  return sqlite3_column_int64(stmt_, index);
}

// SQL NULL and a blob of no bytes both give a null pointer and length 0.
const unsigned char* CppSQLite3Query::getBlobField(int index, int& length) const {
  checkIndex(index);
  // The pointer first, then the size: that order keeps the bytes unconverted.
  auto bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
  length = sqlite3_column_bytes(stmt_, index);
  return bytes;
}

void CppSQLite3Query::nextRow() {
  checkVM();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) {
    eof_ = true;
  } else if (rc == SQLITE_ROW) {
    eof_ = false;
  } else {
    std::u16string message = SqliteMessage(db_);
    // The message was copied before this call, which may change the connection's error text.
    // Clearing the pointer afterwards keeps the destructor from releasing the statement a second
    // time.
    int finalRc = ownsStatement_ ? sqlite3_finalize(stmt_) : sqlite3_reset(stmt_);
    stmt_ = nullptr;
    eof_ = true;
    throw CppSQLite3Exception(finalRc, message.c_str());
  }
}

// Unlike release(), this throws when finalizing an owned statement fails. The pointer is cleared
// before the throw, so a later call or the destructor does nothing.
void CppSQLite3Query::finalize() {
  if (!stmt_) return;
  if (ownsStatement_) {
    int rc = sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, SqliteMessage(db_).c_str());
  } else {
    sqlite3_reset(stmt_);
    stmt_ = nullptr;
  }
}
