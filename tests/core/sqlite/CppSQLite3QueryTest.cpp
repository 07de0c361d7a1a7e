/*
 * These tests read rows back through the query cursor and check types, conversions, NULL handling,
 * lookups and ownership of the underlying statement. The fixture prepares one row with a value in
 * every column and a second with only its Id, so that moving on by one row turns the same reads
 * into NULL reads. A cursor starts on its first row, goes forward only, and rejects use once its
 * statement has been finalized or moved away.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/CppSQLite3Query.h"
#include "tests/core/sqlite/SqliteTestFolder.h"

namespace {

const char kBadIndex[] = "CPPSQLITE_ERROR[1000]: Invalid field index requested";
const char kBadName[] = "CPPSQLITE_ERROR[1000]: Invalid field name requested";
const char kNoVm[] = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";

class CppSQLite3QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.open(folder.File("test.db"));
    db.execDML(u"create table t(Id integer, Name text, Big integer, Ratio real, Data blob)");
    // Parameters 4 and 5 are left unbound, which SQLite stores as NULL; Ratio and Data are filled
    // in by the updates below.
    auto insert = db.compileStatement(u"insert into t values(?, ?, ?, ?, ?)");
    insert.bind(1, 1);
    insert.bind(2, u"\u5f20\u4e09 \U0001F600");  // CJK and a surrogate pair
    // Too large for 32 bits, so a read or bind that narrowed the value would show.
    insert.bind(3, std::int64_t{31000000000000000});
    insert.execDML();
    // There is no where clause, so this has to run before the second row is inserted; otherwise
    // that row would get a Ratio too and would no longer be NULL in everything but Id.
    db.execDML(u"update t set Ratio = 0.5");
    db.execDML(u"insert into t(Id) values(2)");
    // The zero bytes, one of them in the middle, show that the blob is handled by its length and
    // not as a terminated string.
    const unsigned char bytes[] = {0, 1, 0, 255};
    auto blob = db.compileStatement(u"update t set Data = ? where Id = 1");
    blob.bind(1, bytes, 4);
    blob.execDML();
  }

  SqliteTestFolder folder;
  CppSQLite3DB db;
};

}  // namespace

TEST_F(CppSQLite3QueryTest, Fields_TypesValuesAndNulls) {
  CppSQLite3Query query = db.execQuery(u"select * from t order by Id");
  ASSERT_EQ(query.numFields(), 5);
  // The numbers are SQLite's type codes: 1 integer, 2 float, 3 text, 4 blob and 5 NULL.
  EXPECT_EQ(query.fieldDataType(0), 1);
  EXPECT_EQ(query.fieldDataType(1), 3);
  EXPECT_EQ(query.fieldDataType(2), 1);
  EXPECT_EQ(query.fieldDataType(3), 2);
  EXPECT_EQ(query.fieldDataType(4), 4);
  EXPECT_EQ(U8(query.getStringField(u"Name")), "\xe5\xbc\xa0\xe4\xb8\x89 \xf0\x9f\x98\x80");
  EXPECT_EQ(query.getInt64Field(u"Big"), 31000000000000000);
  int length = -1;
  const unsigned char* data = query.getBlobField(4, length);
  ASSERT_EQ(length, 4);
  EXPECT_EQ(std::memcmp(data, "\0\1\0\377", 4), 0);

  query.nextRow();
  ASSERT_FALSE(query.eof());
  for (int i = 1; i < 5; ++i) EXPECT_EQ(query.fieldDataType(i), 5) << i;
  // The raw accessor gives a null pointer for NULL, while the typed getters replace it: an empty
  // string, 0, or the default passed as second argument.
  EXPECT_EQ(query.fieldValue(1), nullptr);
  EXPECT_EQ(U8(query.getStringField(u"Name")), "");
  EXPECT_EQ(query.getIntField(u"Big"), 0);
  EXPECT_EQ(query.getIntField(u"Big", -7), -7);
  EXPECT_EQ(query.getInt64Field(u"Big", -8), -8);

  query.nextRow();
  EXPECT_TRUE(query.eof());
}

TEST_F(CppSQLite3QueryTest, Int64At_ReadsEveryKindAndNullAsItsStandIn) {
  struct Case {
    int index;
    std::int64_t nullValue, first, second;  // the rows of Id 1 and 2 (all NULL but Id)
  };
  const Case cases[] = {
      {0, 0, 1, 2},
      {0, -3, 1, 2},
      {1, 0, 0, 0},
      {1, -4, 0, -4},
      {2, 0, 31000000000000000, 0},
      {2, -5, 31000000000000000, -5},
      {3, 0, 0, 0},
      {3, 9, 0, 9},
      {4, 0, 0, 0},
      {4, INT64_MIN, 0, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.index << ", NULL as " << c.nullValue);
    CppSQLite3Query query = db.execQuery(u"select * from t order by Id");
    EXPECT_EQ(query.getInt64At(c.index, c.nullValue), c.first);
    query.nextRow();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.getInt64At(c.index, c.nullValue), c.second);
  }
  CppSQLite3Query query = db.execQuery(u"select * from t order by Id");
  for (std::int64_t nullValue : {std::int64_t{0}, std::int64_t{-1}}) {
    EXPECT_SQL_ERROR(query.getInt64At(5, nullValue), 1000, kBadIndex);
    EXPECT_SQL_ERROR(query.getInt64At(-1, nullValue), 1000, kBadIndex);
  }
  query.finalize();
  EXPECT_SQL_ERROR(query.getInt64At(0), 1000, kNoVm);
}

TEST_F(CppSQLite3QueryTest, FieldLookups_RejectBadNamesAndIndexes) {
  CppSQLite3Query query = db.execQuery(u"select Id, Name from t");
  EXPECT_EQ(query.fieldIndex(u"Name"), 1);
  // Names are matched exactly, case included, although SQL itself ignores case in column names.
  EXPECT_SQL_ERROR(query.fieldIndex(u"name"), 1000, kBadName);
  EXPECT_SQL_ERROR(query.fieldIndex(u"Nam"), 1000, kBadName);
  EXPECT_SQL_ERROR(query.getIntField(u"ID"), 1000, kBadName);
  EXPECT_SQL_ERROR(query.fieldValue(-1), 1000, kBadIndex);
  EXPECT_SQL_ERROR(query.fieldValue(2), 1000, kBadIndex);
  EXPECT_SQL_ERROR(query.fieldDataType(2), 1000, kBadIndex);
  int length = 0;
  EXPECT_SQL_ERROR(query.getBlobField(5, length), 1000, kBadIndex);
}

TEST_F(CppSQLite3QueryTest, MoveAssignment_TakesStatementAndLeavesSourceEmpty) {
  CppSQLite3Query target = db.execQuery(u"select Id from t where Id = 2");
  CppSQLite3Query source = db.execQuery(u"select Id, Name from t order by Id");
  // The target already owns a statement with one column, on the row with Id 2. Afterwards it must
  // show the source's two columns and its current row, Id 1, and the source must be left without a
  // statement, so that the two never own the same one.
  target = std::move(source);
  EXPECT_EQ(target.numFields(), 2);
  EXPECT_FALSE(target.eof());
  EXPECT_EQ(target.getIntField(u"Id"), 1);
  EXPECT_SQL_ERROR(source.fieldIndex(u"Id"), 1000, kNoVm);
  EXPECT_SQL_ERROR(source.nextRow(), 1000, kNoVm);
  target.finalize();
  EXPECT_SQL_ERROR(target.fieldValue(0), 1000, kNoVm);
  target.finalize();  // a second finalize has nothing to do
}

TEST_F(CppSQLite3QueryTest, Finalize_ReleasesStatementSoConnectionCloses) {
  CppSQLite3Query query = db.execQuery(u"select Id from t");
  query.finalize();
  // The query object is still in scope here, so it is finalize, not the destructor, that lets the
  // connection close.
  EXPECT_NO_THROW(db.close());
}
