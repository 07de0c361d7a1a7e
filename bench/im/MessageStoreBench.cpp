// The message store: messages stored per second (batches, as synchronisation
// writes them, and one at a time, as sending does), and the time to read a
// page of 20 at offsets 0, 10 000 and 100 000 of one conversation of 110 000
// messages:
//  - GetPage: the same page read again and again;
//  - GetPage_Next: the page right after the page before it (scrolling back);
//  - GetPage_Cold: the page when the store knows no page read before it (a write
//    came in between), so the index is walked to the offset;
//  - Keyset (the baseline): raw SQLite, the 20 rows older than the last one seen;
//  - WarmPageVsKeyset: GetPage and Keyset taken in turn, their medians and ratio, and
//    the allocations a warm page makes per message;
//  - RawOffset (the floor of a cold page): raw SQLite, the page's own query stepping
//    over `offset` rows in the time index.
// Files lie in a fresh folder under TMPDIR (or /tmp).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/text/LocalDateTimes.h"
#include "im/storage/CStorage_Im.h"
#include "platform/base/TextConv.h"

// Every allocation of the program's own code counted (SQLite's own go past it): a
// counter of the thread's, read around a page.
namespace {
thread_local uint64_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int64_t kT0 = 1425701106007000;
constexpr int kConversationSize = 110000;
constexpr char16_t kPeer[] = u"bob@zalvo.test";

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zalvo-imbench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    SetInstallRoot(Utf8ToCString(path_.string()));
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  CString File(const char* name) const { return Utf8ToCString((path_ / name).string()); }

 private:
  std::filesystem::path path_;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

ImMsg Message(const CString& session, int n) {
  ImMsg msg;
  msg.Id = CString::Formatted(u"MSG-%08d-0000-0000-0000-000000000000", n);
  msg.From = u"bob@zalvo.test";
  msg.FromRs = u"uc";
  msg.To = u"me@zalvo.test";
  msg.SessionId = session;
  msg.DateTime = TimestampToLocalDateTime(kT0 + int64_t{n} * 1000);
  msg.CItems.push_back(
      ImMsgItem{{kAttrId, u"0"},
                {kAttrType, kItemText},
                {kAttrText, u"\u4f60\u597d, this is a chat message of ordinary length."}});
  msg.SItems.push_back(ImMsgItem{{kAttrId, u"1"}, {kAttrType, kItemFont}, {u"color", u"#000000"}});
  msg.SItems.push_back(
      ImMsgItem{{kAttrId, u"2"}, {kAttrType, kItemLayout}, {kAttrLayoutType, u"Warp"}});
  return msg;
}

void BM_SaveList(benchmark::State& state) {
  const int batchSize = static_cast<int>(state.range(0));
  CStorage_Im store;
  CString path = Folder().File("savelist.db");
  std::filesystem::remove(CStringToUtf8(path));
  store.OpenFile(path);
  int n = 0;
  for (auto _ : state) {
    std::vector<ImMsg> batch;
    for (int i = 0; i < batchSize; ++i) batch.push_back(Message(kPeer, n++));
    store.SaveList(batch, 0);
  }
  state.SetItemsProcessed(int64_t{n});
  store.Close();
}
BENCHMARK(BM_SaveList)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Set(benchmark::State& state) {
  CStorage_Im store;
  CString path = Folder().File("set.db");
  std::filesystem::remove(CStringToUtf8(path));
  store.OpenFile(path);
  int n = 0;
  for (auto _ : state) store.Set(Message(kPeer, n++));
  state.SetItemsProcessed(int64_t{n});
  store.Close();
}
BENCHMARK(BM_Set)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One conversation of kConversationSize messages, written once.
struct Conversation {
  CString file = Folder().File("conversation.db");
  Conversation() {
    CStorage_Im store;
    store.OpenFile(file);
    for (int start = 0; start < kConversationSize; start += 5000) {
      std::vector<ImMsg> batch;
      for (int i = start; i < start + 5000; ++i) batch.push_back(Message(kPeer, i));
      store.SaveList(batch, 0);
    }
    store.Close();
  }
};

const Conversation& SharedConversation() {
  static Conversation conversation;
  return conversation;
}

const Poco::LocalDateTime& NewestTime() {
  static const Poco::LocalDateTime last =
      TimestampToLocalDateTime(kT0 + int64_t{kConversationSize} * 1000);
  return last;
}

void ReadPage(benchmark::State& state, CStorage_Im& store, int offset) {
  std::vector<ImMsg> page;
  store.GetPage(kPeer, NewestTime(), page, offset, 20, 1);
  if (page.size() != 20u) state.SkipWithError("short page");
}

void BM_GetPage(benchmark::State& state) {
  const int offset = static_cast<int>(state.range(0));
  CStorage_Im store;
  store.OpenFile(SharedConversation().file);
  for (auto _ : state) ReadPage(state, store, offset);
  store.Close();
}
BENCHMARK(BM_GetPage)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GetPage_Next(benchmark::State& state) {
  const int offset = static_cast<int>(state.range(0));
  CStorage_Im store;
  store.OpenFile(SharedConversation().file);
  for (auto _ : state) {
    state.PauseTiming();
    if (offset >= 20) ReadPage(state, store, offset - 20);
    state.ResumeTiming();
    ReadPage(state, store, offset);
  }
  store.Close();
}
BENCHMARK(BM_GetPage_Next)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GetPage_Cold(benchmark::State& state) {
  const int offset = static_cast<int>(state.range(0));
  CStorage_Im store;
  store.OpenFile(SharedConversation().file);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A message of another conversation: the file changed, no page read before counts.
    store.Set(Message(u"carol@zalvo.test", n++));
    state.ResumeTiming();
    ReadPage(state, store, offset);
  }
  store.Close();
}
BENCHMARK(BM_GetPage_Cold)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One raw page, straight from SQLite: the bound statement's 20 rows, their Data read.
void ReadRawPage(benchmark::State& state, CppSQLite3Statement& stmt) {
  CppSQLite3Query q = stmt.execQuery();
  int rows = 0;
  for (; !q.eof(); q.nextRow()) {
    benchmark::DoNotOptimize(q.getStringField(u"Data"));
    ++rows;
  }
  if (rows != 20) state.SkipWithError("short page");
}

// The keyset read's page: the rows before the time.
void ReadKeysetPage(benchmark::State& state, CppSQLite3Statement& stmt, long long before) {
  stmt.bind(1, before);
  ReadRawPage(state, stmt);
}

// The page after the offset's last message, found by its time instead of by counting.
void BM_GetPage_Keyset(benchmark::State& state) {
  const int offset = static_cast<int>(state.range(0));
  CppSQLite3DB db;
  db.open(SharedConversation().file);
  CppSQLite3Statement stmt = db.compileStatement(
      u"SELECT Data FROM \"bob@zalvo.test\" WHERE DateTime<? ORDER BY DateTime DESC LIMIT 20");
  long long before = kT0 + (int64_t{kConversationSize} - offset) * 1000 + 1;
  for (auto _ : state) ReadKeysetPage(state, stmt, before);
}
BENCHMARK(BM_GetPage_Keyset)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The warm page beside the keyset read of the same rows, taken in turn in one loop so
// that both see the same load on the machine: medians of each, and their ratio.
void BM_WarmPageVsKeyset(benchmark::State& state) {
  const int offset = static_cast<int>(state.range(0));
  CStorage_Im store;
  store.OpenFile(SharedConversation().file);
  CppSQLite3DB db;
  db.open(SharedConversation().file);
  CppSQLite3Statement stmt = db.compileStatement(
      u"SELECT Data FROM \"bob@zalvo.test\" WHERE DateTime<? ORDER BY DateTime DESC LIMIT 20");
  const long long before = kT0 + (int64_t{kConversationSize} - offset) * 1000 + 1;
  using Clock = std::chrono::steady_clock;
  std::vector<double> pages, keysets;
  uint64_t pageAllocations = 0, pagesRead = 0;
  for (auto _ : state) {
    const uint64_t allocatedBefore = allocations;
    const auto t0 = Clock::now();
    ReadPage(state, store, offset);
    const auto t1 = Clock::now();
    pageAllocations += allocations - allocatedBefore;
    ++pagesRead;
    ReadKeysetPage(state, stmt, before);
    const auto t2 = Clock::now();
    pages.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    keysets.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double page = median(pages), raw = median(keysets);
  state.counters["warm_page_us"] = page;
  state.counters["keyset_us"] = raw;
  state.counters["ratio"] = raw > 0 ? page / raw : 0;
  state.counters["allocs_per_msg"] =
      pagesRead ? static_cast<double>(pageAllocations) / static_cast<double>(pagesRead * 20) : 0;
  store.Close();
}
BENCHMARK(BM_WarmPageVsKeyset)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A cold page's floor: the same order and offset, straight from SQLite.
void BM_GetPage_RawOffset(benchmark::State& state) {
  const int offset = static_cast<int>(state.range(0));
  CppSQLite3DB db;
  db.open(SharedConversation().file);
  CppSQLite3Statement stmt = db.compileStatement(
      u"SELECT rowid, DateTime, Data FROM \"bob@zalvo.test\" WHERE DateTime<=? ORDER BY "
      u"DateTime DESC, rowid DESC LIMIT ?, 20");
  const long long newest = kT0 + int64_t{kConversationSize} * 1000;
  for (auto _ : state) {
    stmt.bind(1, newest);
    stmt.bind(2, offset);
    ReadRawPage(state, stmt);
  }
}
BENCHMARK(BM_GetPage_RawOffset)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
