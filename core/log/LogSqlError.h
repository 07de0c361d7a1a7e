#pragma once
// Any thread. Inline, so that the log itself does not depend on the SQLite
// wrapper; every caller is a store that links it anyway.

#include "core/log/Log.h"
#include "core/sqlite/CppSQLite3Exception.h"

// Logs a caught SQLite wrapper exception with its code, the code's name and its
// message, at level 1.
inline void LogSqlError(const CppSQLite3Exception& error) {
  LogText(CString::Formatted(
      u"Sql Error : \n ErrorCode: %d ErrorCodeStr: %s \n Msg: %s", error.errorCode(),
      CppSQLite3Exception::errorCodeAsString(error.errorCode()), error.errorMessage()));
}
