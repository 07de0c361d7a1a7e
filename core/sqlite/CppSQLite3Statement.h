#pragma once

#include <cstdint>
#include <string>

#include "core/sqlite/CppSQLite3Query.h"

struct sqlite3;
struct sqlite3_stmt;
class CppSQLite3DB;

// A compiled statement with parameters bound by position (from 1). Values
// are always bound, never pasted into SQL text. Move-only; the destructor
// finalizes the statement and swallows every failure.
//
// Thread: that of the connection that compiled it.
class CppSQLite3Statement {
 public:
  CppSQLite3Statement() = default;
  CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~CppSQLite3Statement();
  CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement(const CppSQLite3Statement&) = delete;
  CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;

  // Whole NUL-terminated text, copied by SQLite; a null pointer binds NULL.
  void bind(int index, const char16_t* value);
  void bind(int index, int value);
  void bind(int index, long value);
  void bind(int index, long long value);
  // A blob of length bytes, copied by SQLite.
  void bind(int index, const void* bytes, int length);
  void bindNull(int index);

  // Runs the statement once; returns the number of rows changed. The
  // statement is reset afterwards and can be bound and run again.
  int execDML();

  // Runs the statement as a query. The query does not own the statement
  // (declare it after the statement so it goes first): finalizing it resets
  // the statement for the next binding.
  [[nodiscard]] CppSQLite3Query execQuery();

  // Makes the statement runnable again; bindings stay.
  void reset();
  void finalize();

 private:
  friend class CppSQLite3DB;

  void checkDB() const;
  void checkVM() const;
  // Throws SQLite's result; one that failed for the file's sake is noted first.
  [[noreturn]] void Fail(int rc) const;
  // Finalizes, or gives a cached statement back to its connection.
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  CppSQLite3DB* cache_ = nullptr;  // the connection that keeps it, for cached statements
  std::u16string cacheKey_;
};
