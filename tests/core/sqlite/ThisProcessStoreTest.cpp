// A store kept to this process: its connections here (the UI thread's, a worker's, an
// index builder's) share the file and its log, a checkpoint runs, no -shm file is made,
// and another process finds the file locked (SQLITE_BUSY, not a wait) until the last
// connection here closes. A file another process has open at the first open here is
// shared with it instead, without waiting for it beyond a bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

// The sqlite3 shell in a process of its own, fed statements on its standard input.
class Shell {
 public:
  explicit Shell(const std::string& target) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      // Line by line: the test waits for each answer.
      execlp("stdbuf", "stdbuf", "-oL", "-eL", "sqlite3", "-batch", target.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Shell() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool Started() const { return pid_ > 0; }
  void Send(const std::string& text) {
    if (in_ >= 0) (void)!write(in_, text.data(), text.size());
  }
  // Waits until its output holds `text`; false after `seconds`.
  bool WaitFor(const std::string& text, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until || !ReadSome(100)) {
        if (output_.find(text) != std::string::npos) break;
        if (std::chrono::steady_clock::now() >= until) return false;
      }
    }
    return true;
  }
  // Closes its input and waits for it to end: its exit status, or nothing after `seconds`.
  std::optional<int> End(int seconds) {
    close(std::exchange(in_, -1));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      ReadSome(50);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        while (ReadSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return std::nullopt;
  }
  const std::string& Output() const { return output_; }

 private:
  // False when nothing came within `ms`, or the output ended.
  bool ReadSome(int ms) {
    pollfd wait{out_, POLLIN, 0};
    if (poll(&wait, 1, ms) != 1) return false;
    char data[512];
    const ssize_t n = read(out_, data, sizeof data);
    if (n <= 0) return false;
    output_.append(data, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool ended_ = false;
  std::string output_;
};

// A store's file with a table t(n) in write-ahead-log mode and no connection open.
void MakeStore(const CString& file, int rows) {
  CppSQLite3DB db;
  db.openStore(file);
  db.execDML(u"CREATE TABLE t(n INT)");
  for (int i = 0; i < rows; ++i) db.execDML(u"INSERT INTO t VALUES(1)");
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

// What the first open here does while another process has the file: shares it (within
// the bound, never waiting out the other's read), or leaves it unopened when the other
// keeps it to itself, where every statement here would wait out its busy time-out.
TEST(ThisProcessStoreTest, AnotherProcessHasTheFileAtTheFirstOpen_NoWaitBeyondTheBound) {
  const struct {
    const char* name;
    bool uri;             // the shell opens it through "unix-excl"
    const char* script;   // run before the open here; answers "seen|2"
    const char* release;  // ends its read afterwards
    bool opened;
  } cases[] = {
      {"reading it (a transaction open)", false, "BEGIN; SELECT 'seen', count(*) FROM t;\n",
       "COMMIT;\n", true},
      {"having it open between reads (its log's index mapped)", false,
       "SELECT 'seen', count(*) FROM t;\n", "", true},
      {"keeping it to itself", true, "SELECT 'seen', count(*) FROM t;\n", "", false},
  };
  for (const auto& c : cases) {
    SqliteTestFolder folder;
    const CString file = folder.File("p.db");
    const std::string path = (folder.path() / "p.db").string();
    MakeStore(file, 2);
    Shell other(c.uri ? "file:" + path + "?vfs=unix-excl" : path);
    ASSERT_TRUE(other.Started()) << c.name;
    other.Send(c.script);
    ASSERT_TRUE(other.WaitFor("seen|2", 20))
        << c.name << ": the other process did not read the file: " << other.Output();

    // The program's first open and writes, from the UI thread's and a worker's connection.
    struct Run {
      std::atomic<bool> done{false};
      std::optional<CppSQLite3Exception> error;
      long long sum = -1;
      CppSQLite3DB ui, worker;
    };
    auto run = std::make_shared<Run>();
    std::thread([run, file] {
      run->error = CatchSqlError([&] {
        const auto sharing = CppSQLite3DB::Sharing::kThisProcess;
        run->ui.openStore(file, CppSQLite3DB::Check::kFirst, sharing);
        run->ui.execDML(u"INSERT INTO t VALUES(10)");
        run->worker.openStore(file, CppSQLite3DB::Check::kChecked, sharing);
        run->worker.execDML(u"INSERT INTO t VALUES(100)");
        run->sum = Number(run->ui, u"SELECT SUM(n) FROM t");
      });
      run->done = true;
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!run->done && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(run->done) << c.name << ": the open and two writes here did not end within 20 s";
    if (!c.opened) {
      ASSERT_TRUE(run->error.has_value()) << c.name << ": opened a file another process keeps";
      EXPECT_EQ(run->error->errorCode() & 0xff, SQLITE_BUSY) << c.name;
      continue;
    }
    ASSERT_FALSE(run->error.has_value()) << c.name << ": " << U8(run->error->errorMessage());
    EXPECT_EQ(run->sum, 112) << c.name;
    EXPECT_TRUE(std::filesystem::exists(path + "-shm"))
        << c.name << ": the log's index is not where the other process finds it";
    // The other process sees every write here once its read has ended, and writes too.
    other.Send(std::string(c.release) +
               "INSERT INTO t VALUES(1000); SELECT 'now', SUM(n) FROM t;\n");
    EXPECT_TRUE(other.WaitFor("now|1112", 20)) << c.name << ": " << other.Output();
    EXPECT_EQ(Number(run->worker, u"SELECT SUM(n) FROM t"), 1112) << c.name;
    // A connection opened later in the run goes the same way.
    CppSQLite3DB builder;
    builder.open(file, CppSQLite3DB::Sharing::kThisProcess);
    EXPECT_EQ(Number(builder, u"SELECT SUM(n) FROM t"), 1112) << c.name;
  }
}

// While the program has the file, another process's read is refused at once (or after
// its own busy time-out), not held; the program writes on meanwhile.
TEST(ThisProcessStoreTest, ProgramHasTheFile_AnotherProcessGetsBusy_ProgramKeepsWriting) {
  SqliteTestFolder folder;
  const CString file = folder.File("p.db");
  const std::string path = (folder.path() / "p.db").string();
  MakeStore(file, 0);
  CppSQLite3DB ui;
  ui.openStore(file, CppSQLite3DB::Check::kFirst, CppSQLite3DB::Sharing::kThisProcess);
  ui.execDML(u"INSERT INTO t VALUES(1)");
  for (const char* wait : {".timeout 0\n", ".timeout 300\n"}) {
    Shell other(path);
    ASSERT_TRUE(other.Started());
    other.Send(std::string(wait) + "SELECT 'seen', count(*) FROM t;\n");
    for (int i = 0; i < 20; ++i) ui.execDML(u"INSERT INTO t VALUES(1)");
    const std::optional<int> status = other.End(20);
    ASSERT_TRUE(status.has_value()) << wait << ": the other process did not end within 20 s";
    EXPECT_NE(other.Output().find("database is locked"), std::string::npos)
        << wait << ": " << other.Output();
    EXPECT_EQ(other.Output().find("seen|"), std::string::npos) << wait << ": " << other.Output();
  }
  EXPECT_EQ(Number(ui, u"SELECT SUM(n) FROM t"), 41);
  ui.close();
  Shell later(path);
  later.Send("SELECT 'seen', SUM(n) FROM t;\n");
  EXPECT_TRUE(later.WaitFor("seen|41", 20)) << later.Output();
}
