// A store's connection writes each commit's log frames at once: another connection
// (over the default VFS) sees every commit as soon as it returns, a program killed
// right after a commit keeps it, and a commit of several pages costs one write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <sqlite3.h>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/core/sqlite/SqliteTestFolder.h"

namespace {

long long Number(CppSQLite3DB& db, const char16_t* sql) {
  CppSQLite3Query q = db.execQuery(sql);
  return q.eof() ? -1 : q.getInt64At(0);
}

std::string Text(CppSQLite3DB& db, const char16_t* sql) {
  CppSQLite3Query q = db.execQuery(sql);
  return q.eof() ? "" : U8(q.fieldValue(0));
}

// This process's write system calls so far (write, pwrite and the like).
long long WriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

void Schema(CppSQLite3DB& db) {
  db.execDML(u"CREATE TABLE t(Id TEXT PRIMARY KEY, n INT, body TEXT)");
  db.execDML(u"CREATE INDEX t_n ON t(n DESC)");
  db.execDML(u"CREATE INDEX t_body ON t(body)");
}

}  // namespace

TEST(WalWriteBatchingTest, EveryCommitIsInTheFileWhenItReturns) {
  SqliteTestFolder folder;
  CppSQLite3DB store, reader;
  store.openStore(folder.File("s.db"));
  store.execDML(u"PRAGMA cache_size=8");  // a large transaction spills pages before its end
  Schema(store);
  reader.open(folder.File("s.db"));  // the default VFS
  const struct {
    const char* name;
    const char16_t* sql;
    long long rows, sum;
  } steps[] = {
      {"one row", u"INSERT INTO t VALUES('a', 1, 'x')", 1, 1},
      {"a transaction far larger than what is held",
       u"BEGIN; WITH RECURSIVE c(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM c WHERE i<400) "
       u"INSERT INTO t SELECT 'r'||i, i, printf('%.*c', 3000, 'y') FROM c; COMMIT",
       400, 80200},
      {"rolled back after spilling",
       u"BEGIN; UPDATE t SET body=printf('%.*c', 3500, 'z'), n=n+1; ROLLBACK", 400, 80200},
      {"a row after the rollback", u"INSERT INTO t VALUES('b', 1000, 'x')", 401, 81200},
      {"checkpoint, then a row", u"PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t VALUES('c', 1, 'x')",
       402, 81201},
  };
  for (const auto& step : steps) {
    sqlite3* handle = store.handle();
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(handle, CStringToUtf8(std::u16string_view(step.sql)).c_str(), nullptr,
                           nullptr, &error),
              SQLITE_OK)
        << step.name << ": " << (error ? error : "");
    EXPECT_EQ(Number(reader, u"SELECT COUNT(*) FROM t"), step.rows) << step.name;
    EXPECT_EQ(Number(reader, u"SELECT SUM(n) FROM t"), step.sum) << step.name;
    EXPECT_EQ(Number(store, u"SELECT SUM(n) FROM t"), step.sum) << step.name;
    EXPECT_EQ(Text(reader, u"PRAGMA integrity_check"), "ok") << step.name;
  }
}

TEST(WalWriteBatchingTest, ProgramKilledRightAfterACommit_KeepsIt) {
  for (const auto sharing :
       {CppSQLite3DB::Sharing::kProcesses, CppSQLite3DB::Sharing::kThisProcess}) {
    const char* name = sharing == CppSQLite3DB::Sharing::kProcesses ? "shared" : "this process";
    SqliteTestFolder folder;
    const CString file = folder.File("k.db");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CppSQLite3DB store;
      store.openStore(file, CppSQLite3DB::Check::kFirst, sharing);
      Schema(store);
      store.execDML(u"INSERT INTO t VALUES('a', 7, 'x')");
      raise(SIGKILL);  // no close, no checkpoint
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << name;
    CppSQLite3DB reader;
    reader.open(file);
    EXPECT_EQ(Number(reader, u"SELECT SUM(n) FROM t"), 7) << name;
    EXPECT_EQ(Text(reader, u"PRAGMA integrity_check"), "ok") << name;
  }
}

TEST(WalWriteBatchingTest, CommitOfSeveralPages_IsOneWrite) {
  SqliteTestFolder folder;
  CppSQLite3DB store;
  store.openStore(folder.File("w.db"));
  Schema(store);
  store.execDML(u"INSERT INTO t VALUES('a', 1, 'x')");  // the log's header is written
  const long long before = WriteCalls();
  ASSERT_GE(before, 0);
  // The table and its three indexes: four pages, each with its frame header.
  store.execDML(u"INSERT INTO t VALUES('b', 2, 'y')");
  EXPECT_EQ(WriteCalls() - before, 1);
  EXPECT_EQ(Number(store, u"SELECT SUM(n) FROM t"), 3);
}
