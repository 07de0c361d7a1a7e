#pragma once

#include "core/sqlite/CppSQLite3Exception.h"
#include "core/sqlite/CppSQLite3Query.h"
#include "core/sqlite/CppSQLite3Statement.h"

struct sqlite3;

// One connection to an SQLite file over SQLite's UTF-16 interface. Every
// failure is thrown as CppSQLite3Exception.
//
// Thread: used by one thread at a time; it may change hands while nobody uses
// it. Statements and queries it made must be gone before close().
class CppSQLite3DB {
 public:
  static constexpr int kDefaultBusyTimeoutMs = 60000;

  CppSQLite3DB() = default;
  ~CppSQLite3DB();  // closes; never throws
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

  // Opens (creating when missing) the file and applies the busy time-out.
  void open(const char16_t* file);
  void close();
  bool isOpen() const { return db_ != nullptr; }

  // How long a statement waits for another connection's lock before
  // SQLITE_BUSY is reported. Applied at open, and at once when open.
  void setBusyTimeout(int milliseconds);
  int busyTimeout() const { return busyTimeoutMs_; }

  [[nodiscard]] CppSQLite3Statement compileStatement(const char16_t* sql);

  // Runs one statement of fixed text. Returns SQLite's final result code: 0 on
  // success; a failure found when finishing (a constraint, a busy lock) is
  // returned, not thrown. An SQLITE_ERROR while running is thrown.
  int execDML(const char16_t* sql);

  [[nodiscard]] CppSQLite3Query execQuery(const char16_t* sql);

  // The leading decimal number of the first column of the first row.
  int execScalar(const char16_t* sql);

  // The name is bound as a value, never pasted into the SQL text.
  bool tableExists(const char16_t* table);

  sqlite3* handle() const { return db_; }

 private:
  void checkDB() const;

  sqlite3* db_ = nullptr;
  int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
};
