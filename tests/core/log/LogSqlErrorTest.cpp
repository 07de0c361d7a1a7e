/*
 * Logs two database exceptions into a fresh folder and searches the file's bytes for each code,
 * its name and the message.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/log/LogSqlError.h"
#include "tests/core/log/LogFolderFixture.h"

namespace {

TEST(LogSqlError, WritesCodeCodeNameAndMessage) {
  LogFolder log;
  LogSqlError(CppSQLite3Exception(19, u"UNIQUE constraint failed: t.id"));
  LogSqlError(CppSQLite3Exception(CPPSQLITE_ERROR, u"Database not open"));
  const std::string bytes = log.Bytes();
  EXPECT_NE(bytes.find(" -->WARNING\rSql Error : \r\n ErrorCode: 19 ErrorCodeStr: "
                       "SQLITE_CONSTRAINT \r\n Msg: SQLITE_CONSTRAINT[19]: UNIQUE constraint "
                       "failed: t.id\n"),
            std::string::npos)
      << bytes;
  // The searched text starts at the CR behind the level, so only the first check pins the level
  // name WARNING.
  EXPECT_NE(bytes.find("\rSql Error : \r\n ErrorCode: 1000 ErrorCodeStr: CPPSQLITE_ERROR \r\n "
                       "Msg: CPPSQLITE_ERROR[1000]: Database not open\n"),
            std::string::npos)
      << bytes;
}

}  // namespace
