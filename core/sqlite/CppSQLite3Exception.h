#pragma once

#include <string>

// Result code for errors found by the wrapper itself rather than by SQLite.
inline constexpr int CPPSQLITE_ERROR = 1000;

// The only error channel of the SQLite wrapper. Thrown and caught by value.
// The message reads "<code name>[<code>]: <detail>".
class CppSQLite3Exception {
 public:
  CppSQLite3Exception(int code, const char16_t* detail);

  int errorCode() const { return code_; }
  const char16_t* errorMessage() const { return message_.c_str(); }

  // "SQLITE_OK" ... "SQLITE_RANGE" for 0-25, "SQLITE_ROW", "SQLITE_DONE",
  // "CPPSQLITE_ERROR" for 1000 and "UNKNOWN_ERROR" for everything else.
  static const char16_t* errorCodeAsString(int code);

 private:
  int code_;
  std::u16string message_;
};
