// What openStore sets on a store's connection, and the statement cache.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/core/sqlite/SqliteTestFolder.h"

namespace {

// Returns the first column of the first row as UTF-8 text, or an empty string when there is no
// row. Numeric settings therefore compare as text, such as "1".
std::string Pragma(CppSQLite3DB& db, const char16_t* sql) {
  CppSQLite3Query q = db.execQuery(sql);
  return q.eof() ? "" : U8(q.fieldValue(0));
}

// Walks SQLite's own list of the connection's prepared statements: a null start gives the first,
// and null comes back after the last. It counts each one not yet finalized, whether a caller holds
// it or the cache keeps it.
int LiveStatements(CppSQLite3DB& db) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s;
       s = sqlite3_next_stmt(db.handle(), s)) {
    ++n;
  }
  return n;
}

// Two Chinese characters, a space, an emoji, a space and eight characters of quoted word make 13
// code points, which is what SQL length() counts. The emoji is a surrogate pair, so the same text
// takes 14 UTF-16 units.
constexpr char16_t kText[] = u"\u5f20\u4e09 \U0001F600 'quoted'";

}  // namespace

TEST(StoreSettingsTest, OpenStore_NewFileIsUtf8WithWriteAheadLog) {
  SqliteTestFolder folder;
  CppSQLite3DB db;
  db.openStore(folder.File("new.db"));
  EXPECT_EQ(Pragma(db, u"PRAGMA encoding"), "UTF-8");
  EXPECT_EQ(Pragma(db, u"PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Pragma(db, u"PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(db.busyTimeout(), CppSQLite3DB::kDefaultBusyTimeoutMs);
  db.execDML(u"CREATE TABLE t(a TEXT)");
  CppSQLite3Statement insert = db.compileStatement(u"INSERT INTO t VALUES(?)");
  insert.bind(1, kText);
  insert.execDML();
  CppSQLite3Query q = db.execQuery(u"SELECT a, length(a) AS n FROM t");
  EXPECT_EQ(std::u16string(q.getStringField(u"a")), kText);
  EXPECT_EQ(q.getIntField(u"n"), 13);  // characters, not bytes
}

TEST(StoreSettingsTest, OpenStore_ExistingUtf16FileKeepsItsEncodingAndRows) {
  SqliteTestFolder folder;
  {
    CppSQLite3DB old;
    old.open(folder.File("old.db"));
    old.execDML(u"CREATE TABLE t(a TEXT)");
    CppSQLite3Statement insert = old.compileStatement(u"INSERT INTO t VALUES(?)");
    insert.bind(1, kText);
    insert.execDML();
  }
  CppSQLite3DB db;
  db.openStore(folder.File("old.db"));
  // SQLite fixes a file's encoding once it has content, while the journal mode can still be
  // switched. So the old file moves to the write-ahead log but stays UTF-16.
  EXPECT_EQ(Pragma(db, u"PRAGMA encoding"), "UTF-16le");
  EXPECT_EQ(Pragma(db, u"PRAGMA journal_mode"), "wal");
  CppSQLite3Query q = db.execQuery(u"SELECT a FROM t");
  EXPECT_EQ(std::u16string(q.getStringField(u"a")), kText);
}

TEST(StoreSettingsTest, OpenStore_FileThatIsNoDatabaseFailsAtFirstUse) {
  SqliteTestFolder folder;
  {
    FILE* f = std::fopen((folder.path() / "junk.db").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("this is not an SQLite file, only some text long enough to have a header", f);
    std::fclose(f);
  }
  CppSQLite3DB db;
  // Without the damage check (a second connection): as open(), no error yet.
  db.openStore(folder.File("junk.db"), CppSQLite3DB::Check::kChecked);
  EXPECT_TRUE(db.isOpen());
  // Reading the schema table needs the file's real contents, so the junk shows up here, as code 26
  // (SQLITE_NOTADB).
  EXPECT_SQL_ERROR(db.execQuery(u"SELECT * FROM sqlite_master"), 26,
                   "UNKNOWN_ERROR[26]: file is not a database");
}

TEST(StoreSettingsTest, CachedStatement_IsReusedUnboundAndSurvivesSchemaChanges) {
  SqliteTestFolder folder;
  CppSQLite3DB db;
  db.openStore(folder.File("cache.db"));
  db.execDML(u"CREATE TABLE t(a INT)");
  // Taken after the setup statements, so that only what the loop adds is measured.
  const int base = LiveStatements(db);
  for (int i = 0; i < 5; ++i) {
    // The statement goes back at the end of each turn, which lets the next turn get the same one.
    // Held across turns, it would force further compiles.
    CppSQLite3Statement insert = db.cachedStatement(u"INSERT INTO t VALUES(?)");
    insert.bind(1, i);
    EXPECT_EQ(insert.execDML(), 1);
  }
  EXPECT_EQ(LiveStatements(db), base + 1);  // one compiled statement, kept
  {
    // Given back unbound: a run without binding inserts NULL, not the last value.
    CppSQLite3Statement insert = db.cachedStatement(u"INSERT INTO t VALUES(?)");
    // An SQLite reset alone keeps bound values. Without clearing them this would insert 4 again,
    // and the count of NULL rows below would be 0.
    insert.execDML();
  }
  EXPECT_EQ(db.execScalar(u"SELECT COUNT(*) FROM t WHERE a IS NULL"), 1);
  {
    // A query left unfinished is reset when its statement goes back.
    CppSQLite3Statement select = db.cachedStatement(u"SELECT a FROM t ORDER BY a");
    CppSQLite3Query q = select.execQuery();
    EXPECT_FALSE(q.eof());
  }
  // SQLite refuses to drop a table while a statement on the connection is still reading, so this
  // also proves the unfinished query was reset.
  db.execDML(u"DROP TABLE t");
  db.execDML(u"CREATE TABLE t(a INT, b INT)");
  // The kept statement is handed out without a new compile, which would already fail here against
  // two columns. SQLite recompiles it when it runs, so the error belongs to execDML.
  CppSQLite3Statement insert = db.cachedStatement(u"INSERT INTO t VALUES(?)");
  EXPECT_SQL_ERROR(insert.execDML(), 1,
                   "SQLITE_ERROR[1]: table t has 2 columns but 1 values were supplied");
}

TEST(StoreSettingsTest, CachedStatement_TwoAtOnceAndAFailureLeaveItUsable) {
  SqliteTestFolder folder;
  CppSQLite3DB db;
  db.openStore(folder.File("cache.db"));
  db.execDML(u"CREATE TABLE t(a INT UNIQUE)");
  {
    CppSQLite3Statement first = db.cachedStatement(u"INSERT INTO t VALUES(?)");
    // The same text while the first is still held must give a separate statement, or the two would
    // share one binding and one run.
    CppSQLite3Statement second = db.cachedStatement(u"INSERT INTO t VALUES(?)");
    first.bind(1, 1);
    second.bind(1, 1);
    EXPECT_EQ(first.execDML(), 1);
    EXPECT_SQL_ERROR(second.execDML(), 19, "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.a");
    // SQLite refuses to bind to a statement that has run and not been reset, so this works only if
    // the failed insert left it reset.
    second.bind(1, 2);
    EXPECT_EQ(second.execDML(), 1);
  }
  EXPECT_EQ(db.execScalar(u"SELECT COUNT(*) FROM t"), 2);
}

TEST(StoreSettingsTest, CachedStatement_KeepsABoundedNumberAndCloseFinalizesThem) {
  SqliteTestFolder folder;
  CppSQLite3DB db;
  db.openStore(folder.File("cache.db"));
  db.execDML(u"CREATE TABLE t(a INT)");
  // The number is part of the text instead of a bound value, so each turn asks for a different
  // statement.
  for (int i = 0; i < 500; ++i) {
    std::u16string sql = u"SELECT a FROM t WHERE a=";
    // Decimal digits are ASCII, so widening each char gives valid UTF-16.
    for (char c : std::to_string(i)) sql += static_cast<char16_t>(c);
    CppSQLite3Statement s = db.cachedStatement(sql.c_str());
    CppSQLite3Query q = s.execQuery();
  }
  // The limit is checked against all live statements of the connection, not just the cached ones.
  EXPECT_LE(LiveStatements(db), 48);
  db.close();  // no statement left behind keeps it open
  EXPECT_FALSE(db.isOpen());
}

TEST(StoreSettingsTest, CachedStatement_HeldAtClose_KeepsTheConnectionOpenAsAnyStatement) {
  SqliteTestFolder folder;
  CppSQLite3DB db;
  db.openStore(folder.File("cache.db"));
  db.execDML(u"CREATE TABLE t(a INT)");
  {
    CppSQLite3Statement held = db.cachedStatement(u"SELECT a FROM t");
    EXPECT_SQL_ERROR(
        db.close(), 5,
        "SQLITE_BUSY[5]: unable to close due to unfinalized statements or unfinished backups");
  }
  // The failed close left the connection open, and the held statement went back at the end of the
  // scope, so closing again succeeds.
  db.close();
  EXPECT_FALSE(db.isOpen());
}
