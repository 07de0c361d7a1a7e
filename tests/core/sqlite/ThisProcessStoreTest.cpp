// A store kept to this process: its connections here (the UI thread's, a worker's, an
// index builder's) share the file and its log, a checkpoint runs, no -shm file is made,
// and another process finds the file locked until the last connection here closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/core/sqlite/SqliteTestFolder.h"

namespace {

long long Number(CppSQLite3DB& db, const char16_t* sql) {
  CppSQLite3Query q = db.execQuery(sql);
  return q.eof() ? -1 : q.getInt64At(0);
}

// Whether another process finds a lock on the file's range of read locks (SQLite's
// shared range, from the byte after 1 GiB + 1, 510 bytes): what keeps it from reading.
bool LockedForAnotherProcess(const std::filesystem::path& file) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000 + 2;
    probe.l_len = 510;
    if (fd < 0 || fcntl(fd, F_GETLK, &probe) != 0) _exit(2);
    _exit(probe.l_type == F_UNLCK ? 1 : 0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(ThisProcessStoreTest, ConnectionsHereShareTheFile_AnotherProcessIsKeptOut) {
  SqliteTestFolder folder;
  const CString file = folder.File("p.db");
  const std::filesystem::path path = folder.path() / "p.db";
  const auto sharing = CppSQLite3DB::Sharing::kThisProcess;
  CppSQLite3DB ui, worker, builder;
  ui.openStore(file, CppSQLite3DB::Check::kFirst, sharing);
  worker.openStore(file, CppSQLite3DB::Check::kChecked, sharing);
  builder.open(file, sharing);
  ui.execDML(u"CREATE TABLE t(n INT)");
  EXPECT_TRUE(LockedForAnotherProcess(path));
  const struct {
    const char* name;
    CppSQLite3DB& writer;
    const char16_t* sql;
    long long sum;
  } steps[] = {
      {"a row from the UI thread's connection", ui, u"INSERT INTO t VALUES(1)", 1},
      {"a row from the worker's", worker, u"INSERT INTO t VALUES(2)", 3},
      {"a transaction from the builder's", builder,
       u"BEGIN; INSERT INTO t VALUES(4); INSERT INTO t VALUES(8); COMMIT", 15},
      {"a checkpoint, then a row", ui, u"PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t VALUES(16)",
       31},
  };
  for (const auto& step : steps) {
    char* error = nullptr;
    ASSERT_EQ(
        sqlite3_exec(step.writer.handle(), CStringToUtf8(std::u16string_view(step.sql)).c_str(),
                     nullptr, nullptr, &error),
        SQLITE_OK)
        << step.name << ": " << (error ? error : "");
    for (CppSQLite3DB* db : {&ui, &worker, &builder})
      EXPECT_EQ(Number(*db, u"SELECT SUM(n) FROM t"), step.sum) << step.name;
  }
  // The checkpoint took every frame in: none is left busy by another connection here.
  {
    CppSQLite3Query q = worker.execQuery(u"PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.getInt64At(0), 0) << "the checkpoint was blocked";
  }
  EXPECT_EQ(std::filesystem::file_size(path.string() + "-wal"), 0u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"))
      << "the log's index went to a file other processes could map";
  EXPECT_TRUE(LockedForAnotherProcess(path));
  ui.close();
  worker.close();
  EXPECT_TRUE(LockedForAnotherProcess(path)) << "given up while a connection was open";
  builder.close();
  EXPECT_FALSE(LockedForAnotherProcess(path)) << "still locked with every connection closed";
  CppSQLite3DB later;
  later.open(file);
  EXPECT_EQ(Number(later, u"SELECT SUM(n) FROM t"), 31);
}
