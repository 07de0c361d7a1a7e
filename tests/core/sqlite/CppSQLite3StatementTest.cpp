/*
 * These tests cover compiled statements: binding values, running them as updates or queries, and
 * using them again. The usual cycle is to compile once, then bind and execute repeatedly, with
 * each execution leaving the statement ready for new values even if it failed. Parameters are
 * numbered from 1. Unlike the connection's own execDML, a statement's execDML returns the number
 * of rows changed and throws on a constraint violation.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/CppSQLite3Statement.h"
#include "tests/core/sqlite/SqliteTestFolder.h"

namespace {

class CppSQLite3StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.open(folder.File("test.db"));
    db.execDML(u"create table t(id integer primary key, name text, n integer, data blob)");
  }

  SqliteTestFolder folder;
  CppSQLite3DB db;
};

}  // namespace

TEST_F(CppSQLite3StatementTest, ExecDML_ReturnsRowsChangedAndRunsAgainAfterRebinding) {
  auto insert = db.compileStatement(u"insert into t(id, name, n) values(?, ?, ?)");
  for (int id = 1; id <= 3; ++id) {
    // SQLite rejects a bind on a statement that has been stepped and not reset, so from the second
    // pass on this relies on execDML having reset it.
    insert.bind(1, id);
    insert.bind(2, u"same");
    // The LL suffix makes the product 64 bits wide, so the 64-bit overload of bind is used.
    insert.bind(3, 10LL * id);
    EXPECT_EQ(insert.execDML(), 1);
  }
  auto update = db.compileStatement(u"update t set n = n + 1 where name = ?");
  update.bind(1, u"same");
  EXPECT_EQ(update.execDML(), 3);
  update.bind(1, u"other");
  EXPECT_EQ(update.execDML(), 0);
  // The inserts stored 10, 20 and 30, and the first update added 1 to each: 60 + 3 = 63. The
  // second matched no row and added nothing.
  EXPECT_EQ(db.execScalar(u"select sum(n) from t"), 63);
}

TEST_F(CppSQLite3StatementTest, ExecDML_ConstraintViolation_ThrowsAndStaysUsable) {
  auto insert = db.compileStatement(u"insert into t(id) values(?)");
  insert.bind(1, 7);
  insert.execDML();
  // Bindings survive an execution, so running again without a new bind repeats the key 7 and
  // collides.
  EXPECT_SQL_ERROR(insert.execDML(), 19, "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.id");
  // This bind works only if the failed run also reset the statement.
  insert.bind(1, 8);
  EXPECT_EQ(insert.execDML(), 1);
}

TEST_F(CppSQLite3StatementTest, Bind_ValuesAreNeverSqlText) {
  const char16_t* hostile = u"x'); drop table t; --";
  auto insert = db.compileStatement(u"insert into t(id, name) values(1, ?)");
  insert.bind(1, hostile);
  insert.execDML();
  auto select = db.compileStatement(u"select name from t where name = ?");
  select.bind(1, hostile);
  CppSQLite3Query query = select.execQuery();
  ASSERT_FALSE(query.eof());
  // Finding the row by the same bound text shows that it was stored unchanged, and t still
  // existing shows that the drop inside it was never run.
  EXPECT_EQ(U8(query.getStringField(u"name")), U8(hostile));
  EXPECT_TRUE(db.tableExists(u"t"));
}

TEST_F(CppSQLite3StatementTest, Bind_Failures_CarrySqliteCodeAndDetail) {
  auto insert = db.compileStatement(u"insert into t(id) values(?)");
  const unsigned char bytes[] = {1, 2};
  // The statement has a single parameter, so index 2 is past the end and index 0 below the start.
  // Each overload names its kind of value in the detail; both integer widths say "int".
  EXPECT_SQL_ERROR(insert.bind(2, u"x"), 25, "SQLITE_RANGE[25]: Error binding string param");
  EXPECT_SQL_ERROR(insert.bind(0, 1), 25, "SQLITE_RANGE[25]: Error binding int param");
  EXPECT_SQL_ERROR(insert.bind(2, std::int64_t{1}), 25,
                   "SQLITE_RANGE[25]: Error binding int param");
  EXPECT_SQL_ERROR(insert.bind(2, bytes, 2), 25, "SQLITE_RANGE[25]: Error binding blob param");

  CppSQLite3Statement none;
  const char kNoVm[] = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
  EXPECT_SQL_ERROR(none.bind(1, u"x"), 1000, kNoVm);
  EXPECT_SQL_ERROR(none.bind(1, 1), 1000, kNoVm);
  EXPECT_SQL_ERROR(none.bind(1, bytes, 2), 1000, kNoVm);
  // execDML reports the missing connection, whereas bind reports the missing statement.
  EXPECT_SQL_ERROR(none.execDML(), 1000, "CPPSQLITE_ERROR[1000]: Database not open");

  // The move hands over the compiled statement: the source then acts like the default-constructed
  // one above, and the new owner can bind and run it.
  CppSQLite3Statement moved = std::move(insert);
  EXPECT_SQL_ERROR(insert.bind(1, 1), 1000, kNoVm);
  moved.bind(1, 1);
  EXPECT_EQ(moved.execDML(), 1);
}

TEST_F(CppSQLite3StatementTest, ExecQuery_ReusedWithNewBindings) {
  auto insert = db.compileStatement(u"insert into t(id, name) values(?, ?)");
  const char16_t* names[] = {u"a", u"b", u"b"};
  for (int i = 0; i < 3; ++i) {
    insert.bind(1, i + 1);
    insert.bind(2, names[i]);
    insert.execDML();
  }
  auto select = db.compileStatement(u"select id from t where name = ? order by id");
  struct Case {
    const char16_t* name;
    int rows;
  };
  // The name b comes back at the end, after a shorter and an empty result, to show that no earlier
  // run affects a later one.
  const Case cases[] = {{u"b", 2}, {u"a", 1}, {u"zz", 0}, {u"b", 2}};
  for (const Case& c : cases) {
    select.bind(1, c.name);
    // Declared inside the loop so that each query is gone before the next bind on the same
    // statement.
    CppSQLite3Query query = select.execQuery();
    int rows = 0;
    for (; !query.eof(); query.nextRow()) ++rows;
    EXPECT_EQ(rows, c.rows) << U8(c.name);
  }
}

TEST_F(CppSQLite3StatementTest, CompileStatement_Error_ThrowsSqliteMessage) {
  EXPECT_SQL_ERROR(db.compileStatement(u"select nope from t"), 1,
                   "SQLITE_ERROR[1]: no such column: nope");
}
