// Inserts per second through the SQLite wrapper beside the same work done
// with raw sqlite3 calls: all rows in one transaction, and one transaction
// per row (each a journal commit on disk). Files lie in a fresh folder under
// TMPDIR (or /tmp); point TMPDIR at a real disk for disk-bound figures.
// Rates are wall-clock: a commit mostly waits for the disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/sqlite/CppSQLite3DB.h"

namespace {

constexpr int kRowsPerTransaction = 1000;
const char16_t kCreate[] =
    u"create table Msg(Id integer primary key, Sender text, Body text, Time integer)";
const char16_t kInsert[] = u"insert into Msg(Sender, Body, Time) values(?, ?, ?)";
const char16_t kSender[] = u"alice@example.com";
const char16_t kBody[] = u"\u4f60\u597d, this is a chat message of ordinary length.";

class BenchFolder {
 public:
  BenchFolder() {
    // mkdtemp writes the folder's real name over the six X's, so it needs a writable buffer that
    // ends in a null, which data() of a local string gives.
    std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // The benchmarks declare their folder first, so it is destroyed last: the wrapper's database and
  // statement are gone before their file is removed.
  ~BenchFolder() { std::filesystem::remove_all(path_); }
  std::u16string File(const char* name) const {
    std::string utf8 = (path_ / name).string();
    return std::u16string(utf8.begin(), utf8.end());  // the folder name is ASCII
  }

 private:
  std::filesystem::path path_;
};

// Parameters count from 1. Id is not bound, so SQLite assigns it as the row id. The caller
// compiles the statement once and passes it in for each row, which keeps parsing out of the
// figure.
void WrapperInsert(CppSQLite3Statement& insert, long long time) {
  insert.bind(1, kSender);
  insert.bind(2, kBody);
  insert.bind(3, time);
  insert.execDML();
}

void RawInsert(sqlite3* db, sqlite3_stmt* insert, long long time) {
  // A length of -1 reads up to the terminating null. SQLITE_TRANSIENT makes SQLite take its own
  // copy during the call, so the cost of copying both texts is part of each row.
  sqlite3_bind_text16(insert, 1, kSender, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text16(insert, 2, kBody, -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert, 3, time);
  // An insert yields no rows, so a single step ends in SQLITE_DONE. Any other result stops the
  // process, and a failed insert cannot be counted as a fast one.
  if (sqlite3_step(insert) != SQLITE_DONE) abort();
  sqlite3_changes(db);
  // Without the reset the next bind would fail with SQLITE_MISUSE, as a stepped statement takes no
  // new values.
  sqlite3_reset(insert);
}

void BM_WrapperOneTransaction(benchmark::State& state) {
  BenchFolder folder;
  CppSQLite3DB db;
  db.open(folder.File("w.db").c_str());
  db.execDML(kCreate);
  // Compiled after the table is made, because SQLite resolves table and column names when it
  // prepares a statement.
  CppSQLite3Statement insert = db.compileStatement(kInsert);
  long long time = 0;
  for (auto _ : state) {
    // An explicit begin turns off autocommit, so the 1000 inserts share the one commit below,
    // whose cost is inside the timed iteration.
    db.execDML(u"begin");
    for (int i = 0; i < kRowsPerTransaction; ++i) WrapperInsert(insert, ++time);
    db.execDML(u"commit");
  }
  state.SetItemsProcessed(state.iterations() * kRowsPerTransaction);
}

void BM_RawOneTransaction(benchmark::State& state) {
  BenchFolder folder;
  sqlite3* db = nullptr;
  sqlite3_open16(folder.File("r.db").c_str(), &db);
  // A locked database is tried again for up to 60 s before a call gives SQLITE_BUSY.
  sqlite3_busy_timeout(db, 60000);
  sqlite3_exec(db, "create table Msg(Id integer primary key, Sender text, Body text, Time integer)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare16_v2(db, kInsert, -1, &insert, nullptr);
  long long time = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRowsPerTransaction; ++i) RawInsert(db, insert, ++time);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  }
  // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while a prepared statement is
  // left, and the connection would stay open.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRowsPerTransaction);
}

void BM_WrapperPerStatement(benchmark::State& state) {
  BenchFolder folder;
  CppSQLite3DB db;
  db.open(folder.File("w.db").c_str());
  db.execDML(kCreate);
  CppSQLite3Statement insert = db.compileStatement(kInsert);
  long long time = 0;
  // No begin here, so SQLite is in autocommit mode and each insert is a transaction with its own
  // commit.
  for (auto _ : state) WrapperInsert(insert, ++time);
  state.SetItemsProcessed(state.iterations());
}

void BM_RawPerStatement(benchmark::State& state) {
  BenchFolder folder;
  sqlite3* db = nullptr;
  sqlite3_open16(folder.File("r.db").c_str(), &db);
  sqlite3_busy_timeout(db, 60000);
  sqlite3_exec(db, "create table Msg(Id integer primary key, Sender text, Body text, Time integer)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare16_v2(db, kInsert, -1, &insert, nullptr);
  long long time = 0;
  for (auto _ : state) RawInsert(db, insert, ++time);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// An iteration is 1000 rows here and one row in the per-statement pair, hence the units: 5 ms for
// a batch reads as 5 us a row.
BENCHMARK(BM_WrapperOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WrapperPerStatement)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawPerStatement)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
