// Two connections on one file: the busy time-out makes the second wait for
// the first one's lock before SQLITE_BUSY is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/sqlite/CppSQLite3DB.h"
#include "tests/core/sqlite/SqliteTestFolder.h"
#include "tests/support/ThreadState.h"

namespace {

class BusyTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    holder.open(folder.File("shared.db"));
    holder.execDML(u"create table t(a)");
    waiter.open(folder.File("shared.db"));
    EXPECT_TRUE(waiter.tableExists(u"t"));  // reads the schema before any lock
  }

  // Declared before the connections so that it is destroyed after them.
  SqliteTestFolder folder;
  CppSQLite3DB holder;
  CppSQLite3DB waiter;
};

using Clock = std::chrono::steady_clock;

}  // namespace

TEST_F(BusyTimeoutTest, DefaultTimeout_IsSixtySeconds) {
  EXPECT_EQ(CppSQLite3DB().busyTimeout(), 60000);
}

TEST_F(BusyTimeoutTest, LockHeldPastTimeout_ReportsBusyAfterWaiting) {
  waiter.setBusyTimeout(150);
  holder.execDML(u"begin exclusive");

  // Compiled before the clock starts, so the measured wait belongs to running the insert.
  auto insert = waiter.compileStatement(u"insert into t values(1)");
  auto start = Clock::now();
  EXPECT_SQL_ERROR(insert.execDML(), 5, "SQLITE_BUSY[5]: database is locked");
  // Ten milliseconds below the time-out, to leave room for timer rounding.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(140));

  // Run straight on the connection, the insert hands back code 5 as its result, whereas the
  // compiled statement and the query raise an error.
  EXPECT_EQ(waiter.execDML(u"insert into t values(2)"), 5);
  EXPECT_SQL_ERROR(waiter.execQuery(u"select count(*) from t"), 5,
                   "SQLITE_BUSY[5]: database is locked");

  holder.execDML(u"commit");
  // The statement that failed can be run again without compiling it anew.
  EXPECT_EQ(insert.execDML(), 1);
}

TEST_F(BusyTimeoutTest, LockReleasedWithinTimeout_WaiterSucceeds) {
  waiter.setBusyTimeout(30000);
  holder.execDML(u"begin exclusive");
  holder.execDML(u"insert into t values(1)");
  auto insert = waiter.compileStatement(u"insert into t values(2)");
  std::atomic<bool> inserting{false};
  std::atomic<bool> blocked{false};
  // Taken here because inside the lambda it would name the releasing thread.
  const pid_t inserter = CurrentTid();
  std::thread release([&] {
    // Only once the insert waits for the lock.
    blocked = WaitUntilBlocked(inserter, [&] { return inserting.load(); });
    holder.execDML(u"commit");
  });
  // Set just before the insert, so that an earlier pause of this thread is not taken for the wait
  // on the lock.
  inserting = true;
  EXPECT_EQ(insert.execDML(), 1);
  // The join comes before the checks, so the commit is finished and blocked has its final value.
  release.join();
  EXPECT_TRUE(blocked.load()) << "the insert did not wait for the lock";
  EXPECT_EQ(waiter.execScalar(u"select count(*) from t"), 2);
}

TEST_F(BusyTimeoutTest, TimeoutSetBeforeOpen_AppliesAtOpen) {
  CppSQLite3DB late;
  late.setBusyTimeout(50);
  late.open(folder.File("shared.db"));
  holder.execDML(u"begin exclusive");
  // A connection that has not read the schema yet fails while compiling.
  auto start = Clock::now();
  EXPECT_SQL_ERROR(late.execDML(u"insert into t values(3)"), 5,
                   "SQLITE_BUSY[5]: database is locked");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
  holder.execDML(u"rollback");
  // Here 0 is SQLite's success code, not a number of rows.
  EXPECT_EQ(late.execDML(u"insert into t values(3)"), 0);
}
