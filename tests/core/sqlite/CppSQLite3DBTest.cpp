/*
 * These tests run the connection wrapper against real SQLite files, each in its own temporary
 * folder. Statements go in as UTF-16 text, and the results come back as return codes, scalars, row
 * cursors or thrown wrapper exceptions, whose code and exact message are compared. Much of the
 * checking concerns which of these routes a failure takes, and whether a failed call leaves a
 * statement behind that would stop the connection from closing. The last test builds table names
 * out of data and checks that quoting keeps them from being run as SQL.
 */
#include <gtest/gtest.h>

#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/QuoteSqlIdentifier.h"
#include "tests/core/sqlite/SqliteTestFolder.h"

namespace {

class CppSQLite3DBTest : public ::testing::Test {
 protected:
  void SetUp() override { db.open(folder.File("test.db")); }

  // Declared before db because members are destroyed in reverse order: the connection object goes
  // first, then the folder with the database file in it.
  SqliteTestFolder folder;
  CppSQLite3DB db;
};

const char kNotOpen[] = "CPPSQLITE_ERROR[1000]: Database not open";

}  // namespace

// A plain TEST with its own db, since the fixture would already have opened the connection. Every
// operation that needs a handle must report the wrapper's own code 1000, while close with nothing
// open is accepted quietly.
TEST(CppSQLite3DBClosed, EveryOperation_ThrowsDatabaseNotOpen) {
  CppSQLite3DB db;
  EXPECT_SQL_ERROR(db.compileStatement(u"select 1"), 1000, kNotOpen);
  EXPECT_SQL_ERROR(db.execDML(u"create table t(a)"), 1000, kNotOpen);
  EXPECT_SQL_ERROR(db.execQuery(u"select 1"), 1000, kNotOpen);
  EXPECT_SQL_ERROR(db.execScalar(u"select 1"), 1000, kNotOpen);
  EXPECT_SQL_ERROR(db.tableExists(u"t"), 1000, kNotOpen);
  EXPECT_NO_THROW(db.close());
}

TEST(CppSQLite3DBClosed, Open_MissingFolder_ThrowsCantOpen) {
  SqliteTestFolder folder;
  CppSQLite3DB db;
  // SQLite creates a missing file but not missing folders, so the open fails with code 14. The
  // failed attempt must not leave the object looking open.
  EXPECT_SQL_ERROR(db.open(folder.File("no/such/folder/x.db")), 14,
                   "SQLITE_CANTOPEN[14]: unable to open database file");
  EXPECT_FALSE(db.isOpen());
}

TEST(CppSQLite3DBClosed, Open_CreatesFileAndClosedHandleRejectsWork) {
  SqliteTestFolder folder;
  CppSQLite3DB db;
  db.open(folder.File("new.db"));
  db.execDML(u"create table t(a)");
  db.close();
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "new.db"));
  // After close the object has to behave as if it had never been opened, with the same code and
  // message as in the test above.
  EXPECT_SQL_ERROR(db.execDML(u"insert into t values(1)"), 1000, kNotOpen);
}

TEST_F(CppSQLite3DBTest, TableExists_BindsNameInsteadOfPastingIt) {
  EXPECT_FALSE(db.tableExists(u"Conv"));
  db.execDML(u"create table Conv(Id text)");
  EXPECT_TRUE(db.tableExists(u"Conv"));
  // Pasted into the SQL these would match every table.
  EXPECT_FALSE(db.tableExists(u"x' or '1'='1"));
  EXPECT_FALSE(db.tableExists(u"x\" or 1=1 --"));
  EXPECT_FALSE(db.tableExists(u"conv_"));
}

TEST_F(CppSQLite3DBTest, ExecDML_ConstraintViolation_ReturnsCodeWithoutThrowing) {
  db.execDML(u"create table t(a integer primary key, b text not null)");
  EXPECT_EQ(db.execDML(u"insert into t values(1, 'x')"), 0);
  // The second row reuses key 1 and the third breaks the not-null rule. Both give 19,
  // SQLITE_CONSTRAINT, as a return value, so callers of the connection's execDML have to look at
  // the result; the same failure through a compiled statement throws instead.
  EXPECT_EQ(db.execDML(u"insert into t values(1, 'y')"), 19);
  EXPECT_EQ(db.execDML(u"insert into t values(2, null)"), 19);
  EXPECT_EQ(db.execScalar(u"select count(*) from t"), 1);
}

TEST_F(CppSQLite3DBTest, ExecDML_SyntaxError_ThrowsSqliteMessage) {
  EXPECT_SQL_ERROR(db.execDML(u"create tabel t(a)"), 1,
                   "SQLITE_ERROR[1]: near \"tabel\": syntax error");
  // The text is valid SQL here, but the table is looked up while the statement is compiled, so
  // this also fails before anything runs.
  EXPECT_SQL_ERROR(db.execDML(u"insert into missing values(1)"), 1,
                   "SQLITE_ERROR[1]: no such table: missing");
}

TEST_F(CppSQLite3DBTest, ExecDML_ErrorWhileRunning_ThrowsAndLeavesNothingOpen) {
  db.execDML(u"create table t(a)");
  // This compiles and fails only when run: the lowest 64-bit integer has no positive counterpart,
  // so abs overflows. It covers the path on which a statement already exists and must be released
  // before the throw.
  EXPECT_SQL_ERROR(db.execDML(u"insert into t values(abs(-9223372036854775808))"), 1,
                   "SQLITE_ERROR[1]: integer overflow");
  // A statement left behind would make the close fail with SQLITE_BUSY.
  EXPECT_NO_THROW(db.close());
}

TEST_F(CppSQLite3DBTest, ExecDML_BlankText_DoesNothing) {
  // Text with only blanks and a comment compiles to no statement at all, and that counts as
  // success, 0, rather than an error.
  EXPECT_EQ(db.execDML(u"  -- nothing"), 0);
}

TEST_F(CppSQLite3DBTest, ExecDML_SeesSchemaChangedByAnotherConnection) {
  db.execDML(u"create table t(a)");
  db.execDML(u"insert into t values(1)");
  CppSQLite3DB other;
  other.open(folder.File("test.db"));
  // Besides checking the row, this makes the second connection load the schema while t still has
  // one column. The insert below then works only if that connection notices that the schema has
  // changed.
  EXPECT_EQ(other.execScalar(u"select count(*) from t"), 1);
  db.execDML(u"alter table t add b text");
  EXPECT_EQ(other.execDML(u"insert into t(a, b) values(2, 'x')"), 0);
  EXPECT_EQ(other.execScalar(u"select a from t where b = 'x'"), 2);
}

TEST_F(CppSQLite3DBTest, ExecScalar_TableOfCases) {
  db.execDML(u"create table t(v)");
  EXPECT_SQL_ERROR(db.execScalar(u"select v from t"), 1000,
                   "CPPSQLITE_ERROR[1000]: Invalid scalar query");
  EXPECT_SQL_ERROR(db.execScalar(u""), 1000, "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  struct Case {
    const char16_t* sql;
    int value;
  };
  // The value is the first column of the first row, converted by SQLite's integer rules: a leading
  // number is used and the rest dropped, so '17abc' gives 17, text without one gives 0, 3.9 is cut
  // to 3, and NULL becomes 0. A caller therefore cannot tell NULL from a real 0, while a result
  // without rows throws.
  const Case cases[] = {
      {u"select 42", 42},    {u"select '17abc'", 17}, {u"select 'abc'", 0}, {u"select null", 0},
      {u"select ' -5'", -5}, {u"select 3.9", 3},      {u"select 7, 8", 7},  {u"select '+12'", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(db.execScalar(c.sql), c.value) << U8(c.sql);
}

TEST_F(CppSQLite3DBTest, ExecQuery_WalksRowsAndReportsEof) {
  db.execDML(u"create table t(a)");
  CppSQLite3Query empty = db.execQuery(u"select a from t");
  EXPECT_TRUE(empty.eof());
  // The column count comes from the statement, not from a row, so it is known even when the result
  // is empty.
  EXPECT_EQ(empty.numFields(), 1);
  empty.finalize();

  for (int i = 1; i <= 3; ++i) {
    auto insert = db.compileStatement(u"insert into t values(?)");
    insert.bind(1, i);
    insert.execDML();
  }
  CppSQLite3Query query = db.execQuery(u"select a from t order by a");
  int sum = 0, rows = 0;
  // execQuery has already stepped to the first row, so eof is tested before the first nextRow;
  // calling nextRow first would lose a row. The values 1, 2 and 3 add up to 6.
  for (; !query.eof(); query.nextRow()) {
    sum += query.getIntField(u"a");
    ++rows;
  }
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(sum, 6);
}

TEST_F(CppSQLite3DBTest, ExecQuery_ErrorAfterFirstStep_ThrowsFinalizeResult) {
  // The first step is taken inside execQuery, so an error in computing the first row is thrown
  // there and the caller never gets a query object.
  EXPECT_SQL_ERROR(db.execQuery(u"select abs(-9223372036854775808)"), 1,
                   "SQLITE_ERROR[1]: integer overflow");
  EXPECT_SQL_ERROR(db.execQuery(u"select * from missing"), 1,
                   "SQLITE_ERROR[1]: no such table: missing");
  EXPECT_NO_THROW(db.close());
}

TEST_F(CppSQLite3DBTest, Close_WithLiveStatement_ThrowsBusyAndStaysOpen) {
  db.execDML(u"create table t(a)");
  {
    // SQLite refuses to close a connection that still has an unfinalized statement and returns 5,
    // SQLITE_BUSY. The handle must be kept in that case, because the close is tried again once the
    // inner block has ended and the statement is gone.
    auto statement = db.compileStatement(u"insert into t values(1)");
    auto caught = CatchSqlError([&] { db.close(); });
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ(caught->errorCode(), 5);
    EXPECT_TRUE(db.isOpen());
  }
  EXPECT_NO_THROW(db.close());
  EXPECT_FALSE(db.isOpen());
}

TEST_F(CppSQLite3DBTest, QuoteSqlIdentifier_TableNamedFromData) {
  struct Case {
    const char16_t* name;
    const char* quoted;
  };
  // Quoting wraps the name in double quotes and doubles each quote inside it. In the second case
  // the inner quote would otherwise end the name, and the text after it would run as a statement
  // that drops t.
  const Case cases[] = {
      {u"alice@example.com", "\"alice@example.com\""},
      {u"room\"; drop table t; --", "\"room\"\"; drop table t; --\""},
      {u"", "\"\""},
  };
  db.execDML(u"create table t(a)");
  for (const Case& c : cases) {
    std::u16string quoted = QuoteSqlIdentifier(c.name);
    EXPECT_EQ(U8(quoted.c_str()), c.quoted);
    EXPECT_EQ(db.execDML((u"create table " + quoted + u"(a)").c_str()), 0);
    // The lookup takes the raw name, as it is bound as a value; only names placed in SQL text need
    // the quoted form.
    EXPECT_TRUE(db.tableExists(c.name)) << c.quoted;
  }
  EXPECT_TRUE(db.tableExists(u"t"));
}
