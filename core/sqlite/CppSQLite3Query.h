#pragma once

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

// A cursor over the rows of a query. Move-only: moving finalizes the
// target's own statement and takes over the source's, leaving the source
// without one. The destructor finalizes and swallows every failure.
//
// Thread: that of the connection that made it.
class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownsStatement = true);
  ~CppSQLite3Query();
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;

  bool eof() const { return eof_; }
  int numFields() const { return columns_; }

  // Exact, case-sensitive match on the result column name.
  int fieldIndex(const char16_t* name) const;
  const char16_t* fieldName(int index) const;
  // 1 integer, 2 float, 3 text, 4 blob, 5 null.
  int fieldDataType(int index) const;
  // Null for SQL NULL.
  const char16_t* fieldValue(int index) const;
  // The same in UTF-8 (no conversion when the database keeps its text so).
  const char* fieldValueUtf8(int index) const;

  // SQL NULL gives empty text.
  const char16_t* getStringField(const char16_t* name) const;
  int getIntField(const char16_t* name, int nullValue = 0) const;
  std::int64_t getInt64Field(const char16_t* name, std::int64_t nullValue = 0) const;
  // By column index (see fieldIndex), for loops over many rows.
  std::int64_t getInt64At(int index, std::int64_t nullValue = 0) const;
  // Valid until the next row; length in bytes.
  const unsigned char* getBlobField(int index, int& length) const;

  void nextRow();
  void finalize();

 private:
  friend class CppSQLite3DB;

  void checkVM() const;
  void checkIndex(int index) const;
  // Finalizes (or, when not owned, resets) without throwing.
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  int columns_ = 0;
  bool ownsStatement_ = false;
};
