/*
 * These tests pin down the text and the codes that the wrapper's exception carries. A message is
 * the symbolic name of the code, the code in brackets, then the detail text, and the lookup from
 * code to name is also tested by itself. Other tests in this folder compare whole messages, so a
 * change of format shows up there too.
 */
#include <gtest/gtest.h>

#include "core/sqlite/CppSQLite3Exception.h"
#include "tests/core/sqlite/SqliteTestFolder.h"

TEST(CppSQLite3Exception, Message_FormatsNameCodeAndDetail) {
  struct Case {
    int code;
    const char16_t* detail;
    const char* message;
  };
  // A null detail gives the same empty tail as an empty one, and a code without a name still
  // prints its number, as in UNKNOWN_ERROR[-3].
  const Case cases[] = {
      {1000, u"Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
      {0, u"not an error", "SQLITE_OK[0]: not an error"},
      {5, u"database is locked", "SQLITE_BUSY[5]: database is locked"},
      {19, u"UNIQUE constraint failed: t.a",
       "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.a"},
      {25, u"", "SQLITE_RANGE[25]: "},
      {1, nullptr, "SQLITE_ERROR[1]: "},
      {-3, u"x", "UNKNOWN_ERROR[-3]: x"},
  };
  for (const Case& c : cases) {
    CppSQLite3Exception error(c.code, c.detail);
    EXPECT_EQ(error.errorCode(), c.code);
    EXPECT_EQ(U8(error.errorMessage()), c.message);
  }
}

TEST(CppSQLite3Exception, ErrorCodeAsString_NamesEveryPrimaryCode) {
  const char* names[] = {
      "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
      "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
      "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE",
  };
  // The position in names is the code itself, so the order of the array matters.
  for (int code = 0; code <= 25; ++code) {
    EXPECT_EQ(U8(CppSQLite3Exception::errorCodeAsString(code)), names[code]) << code;
  }
  struct Case {
    int code;
    const char* name;
  };
  // 26 and 102 lie just past the named ranges. 2067 is an extended code whose low byte is 19 (8 *
  // 256 + 19); it is not reduced to SQLITE_CONSTRAINT, so only primary codes get a name.
  const Case others[] = {{100, "SQLITE_ROW"},    {101, "SQLITE_DONE"},   {1000, "CPPSQLITE_ERROR"},
                         {26, "UNKNOWN_ERROR"},  {102, "UNKNOWN_ERROR"}, {-1, "UNKNOWN_ERROR"},
                         {2067, "UNKNOWN_ERROR"}};
  for (const Case& c : others) {
    EXPECT_EQ(U8(CppSQLite3Exception::errorCodeAsString(c.code)), c.name) << c.code;
  }
}

TEST(CppSQLite3Exception, Copy_DuplicatesMessage) {
  // Allocated on the heap so that it can be destroyed before the copy is read. A copy that only
  // shared the message pointer would then refer to freed memory.
  auto* original = new CppSQLite3Exception(5, u"database is locked");
  CppSQLite3Exception copy = *original;
  delete original;
  EXPECT_EQ(copy.errorCode(), 5);
  EXPECT_EQ(U8(copy.errorMessage()), "SQLITE_BUSY[5]: database is locked");
}
