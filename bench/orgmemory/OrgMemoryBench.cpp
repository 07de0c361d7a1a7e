// What the directory of a large tenant holds in memory, stage by stage, as at a login
// with the directory cached: the tree read from "Org.db" (the login's path), then the
// member search index built from it. Each figure is the heap in use (all arenas) and
// the resident size after malloc_trim, beside the baseline of the process before the
// stage. The tenant comes from tools/devserver/gen_org_digest.py (100000 members in
// 2000 departments unless ZALVO_BENCH_ORG_MEMBERS / ZALVO_BENCH_ORG_DEPARTMENTS say
// otherwise).
#include <json/json.h>
#include <malloc.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/digest/OrgDigestImport.h"
#include "org/digest/OrgStoreLoad.h"
#include "org/search/MemberSearchIndex.h"
#include "org/storage/CStorage_Org.h"
#include "org/tree/Organization.h"
#include "platform/base/TextConv.h"
#include "session/records/BulkPages.h"
#include "session/usersession/CData_UserSession.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value && *value ? atoi(value) : fallback;
}

struct Figure {
  double heapMb = 0;
  double rssMb = 0;
  double pssMb = 0;
};

Figure Now() {
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  Figure f;
  // The directory's large pages are mapped apart from the heap (BulkPages.h).
  f.heapMb = static_cast<double>(info.uordblks + info.hblkhd + BulkPagesMapped()) / (1024.0 * 1024.0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) f.rssMb = std::atol(line.c_str() + 6) / 1024.0;
  }
  std::ifstream rollup("/proc/self/smaps_rollup");
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) f.pssMb = std::atol(line.c_str() + 4) / 1024.0;
  }
  return f;
}

void Print(const char* stage, const Figure& before, const Figure& after, size_t count) {
  const double perMember = (after.heapMb - before.heapMb) * 1024 * 1024 / static_cast<double>(count);
  std::printf("%-34s heap +%7.1f MB (%5.0f bytes a member)  RSS +%7.1f MB  PSS +%7.1f MB   baseline before: heap %6.1f MB, RSS %6.1f MB, PSS %6.1f MB\n",
              stage, after.heapMb - before.heapMb, perMember, after.rssMb - before.rssMb,
              after.pssMb - before.pssMb, before.heapMb, before.rssMb, before.pssMb);
}

bool ReadDepartments(const std::string& file, std::vector<Department>& out) {
  std::ifstream in(file);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isArray()) return false;
  for (const Json::Value& d : root) {
    out.push_back(Department{Utf8ToCString(d["id"].asString()), Utf8ToCString(d["name"].asString()),
                             Utf8ToCString(d["parentId"].asString()),
                             Utf8ToCString(d["orgVersion"].asString()), d["memberCount"].asInt(),
                             d["memberVisible"].asString() == "true" ? 1 : 0});
  }
  return !out.empty();
}

// Bytes the heap holds for a block (its chunk), 0 for none.
size_t Chunk(const void* p) { return p ? malloc_usable_size(const_cast<void*>(p)) + 8 : 0; }
// A string up to its inline capacity holds no heap block.
size_t Heap(const CString& s) {
  return s.str().capacity() * sizeof(char16_t) < sizeof(CString) - 16 ? 0 : Chunk(s.str().data());
}
template <class T>
size_t Heap(const std::vector<T>& v) {
  return Chunk(v.data());
}
// A list in the tree's arena holds its bytes there (the pages are shown apart).
size_t Heap(const PackedTexts& p) { return p.InArena() ? p.BlockBytes() : Chunk(p.Block()); }
size_t Heap(const IdList& l) { return Chunk(l.EndsBlock()) + Chunk(l.UnitsBlock()); }

// Where the tree's bytes go, field by field (the record's own bytes and what its
// text block, lists and company-data box hold on the heap or in the arena).
void Breakdown(const Organization& tree) {
  struct Row {
    const char* name;
    size_t bytes = 0;
  };
  Row rows[] = {{"records, hash and order"}, {"text blocks (all texts)"},
                {"company data and e-mails"}, {"department links"},
                {"departments' member ids"}};
  // The records sit in fixed chunks (key and record, no node of their own), found by
  // an open hash table and walked through a list of slots.
  rows[0].bytes = tree.Members().ChunkBytes() + tree.Members().IndexBytes();
  size_t inArena = 0;
  for (const auto& [id, m] : tree.Members()) {
    const MemberTexts& texts = m.Texts();
    rows[1].bytes += texts.InArena() ? texts.BlockBytes() : Chunk(texts.Block());
    if (texts.InArena()) inArena += texts.BlockBytes();
    if (const ContactWorkInfo* w = m.WorkInfo.Block()) {
      rows[2].bytes += Chunk(w);
      for (const CString* t : {&w->OrgName, &w->Url, &w->FullName, &w->Title, &w->Role,
                               &w->Birthday, &w->Note, &w->EnglishName, &w->PhotoExtVal,
                               &w->PhotoType, &w->PhotoBinVal, &w->OrgUnit})
        rows[2].bytes += Heap(*t);
      rows[2].bytes += Heap(w->Emails);
      for (const EmailEntry& e : w->Emails) rows[2].bytes += Heap(e.UserId);
    }
    rows[3].bytes += Heap(m.DepartmentIds.Packed());
    if (m.DepartmentIds.Packed().InArena()) inArena += m.DepartmentIds.Packed().BlockBytes();
  }
  for (const auto& [id, d] : tree.Departments()) rows[4].bytes += Heap(d.MemberIds);
  const double n = static_cast<double>(tree.Members().size());
  for (const Row& r : rows)
    std::printf("    %-28s %7.1f MB  %5.0f bytes a member\n", r.name, r.bytes / 1048576.0, r.bytes / n);
  const size_t pages = tree.ListArenaBytes();
  std::printf("    %-28s %7.1f MB  %5.0f bytes a member (of them unused %.0f; the blocks above lie in them)\n",
              "arena pages", pages / 1048576.0, pages / n, (pages - std::min(pages, inArena)) / n);
}

// Where the index's bytes go, column by column.
void IndexBreakdown(const MemberSearchIndex& index, size_t members) {
  static const char* const kNames[] = {"name",           "pinyin",        "initials",
                                       "keypad initials", "keypad pinyin", "numbers"};
  const double n = static_cast<double>(members);
  for (int f = 0; f < MemberSearchIndex::kFieldCount; ++f) {
    const auto fp = index.ColumnFootprint(static_cast<MemberSearchIndex::Field>(f));
    std::printf("    %-16s text %4.0f, offsets %2.0f bytes a member\n", kNames[f], fp.text / n,
                fp.offsets / n);
  }
  std::printf("    %-16s %4.0f bytes a member\n", "member list", index.MemberListBytes() / n);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

unsigned AllowedCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// The index's build, as the login does it (in slices on threads), beside one thread
// alone: alternated rounds, medians of wall and processor time.
void IndexBuildTimes(const Organization& tree) {
  const int rounds = EnvInt("ZALVO_BENCH_ROUNDS", 7);
  std::vector<double> wallSliced, cpuSliced, wallOne, cpuOne;
  auto seconds = [](clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  };
  for (int r = 0; r < rounds; ++r) {
    for (bool sliced : {r % 2 == 0, r % 2 != 0}) {
      MemberSearchIndex::SetParallelFrom(sliced ? 20000 : SIZE_MAX);
      MemberSearchIndex index;
      const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
      index.Build(tree.MembersBegin(), tree.MembersEnd(), tree.Revision(), u"8");
      const double w = seconds(CLOCK_MONOTONIC) - w0, c = seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
      (sliced ? wallSliced : wallOne).push_back(w * 1000);
      (sliced ? cpuSliced : cpuOne).push_back(c * 1000);
    }
  }
  MemberSearchIndex::SetParallelFrom(20000);
  std::printf("index build (login): median %7.1f ms (processor %7.1f ms)   baseline one thread: median %7.1f ms "
              "(processor %7.1f ms)   [%d rounds, alternated, %u cores]\n",
              Median(wallSliced), Median(cpuSliced), Median(wallOne), Median(cpuOne), rounds, AllowedCores());
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The baseline: the same rows read with the SQLite C API and nothing built from
// them (every column's bytes are touched, so nothing is skipped).
double RawSqliteRead(const std::string& file, size_t& checksum, double& cpu) {
  const double cpuStart = ThreadCpu();
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  for (const char* sql : {"SELECT * FROM OrgStruct", "SELECT Id, Version, Content FROM OrgMember",
                          "SELECT DepartId, MemberId FROM OrgRelationship"}) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
        const void* bytes = sqlite3_column_blob(stmt, c);
        const int size = sqlite3_column_bytes(stmt, c);
        checksum += static_cast<size_t>(size) + (bytes && size ? *static_cast<const unsigned char*>(bytes) : 0);
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  cpu = ThreadCpu() - cpuStart;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The load's wall time; cpu gets this thread's processor time for it (the shared
// machine stretches the wall time, less so the processor time).
double StoreLoad(const CString& folder, size_t& members, double& cpu) {
  Organization tree;
  tree.SetTenementNameSource([] { return CString(); });
  const double cpuStart = ThreadCpu();
  const auto start = std::chrono::steady_clock::now();
  CStorage_Org store;
  if (store.Open(folder) != 1 || !LoadOrganizationFromStore(store, tree)) return -1;
  store.Close();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = ThreadCpu() - cpuStart;
  members = tree.Members().size();
  return s;
}

// One round in a fresh process of this program (main's "--round" mode): it starts
// from a heap as a login finds it, not from one a previous round's hundred thousand
// records were freed into (the kernel then hands the pages out again one by one,
// which doubles the figure). Gives the wall and processor seconds.
std::pair<double, double> RoundInOwnProcess(const char* what, const std::string& dir) {
  const std::string command = "'/proc/" + std::to_string(getpid()) + "/exe' --round " + what + " '" + dir + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::pair<double, double> figures{-1, -1};
  if (!pipe) return figures;
  if (std::fscanf(pipe, "%lf %lf", &figures.first, &figures.second) != 2) figures = {-1, -1};
  pclose(pipe);
  return figures;
}

// The login's load from "Org.db" against the raw read of the same rows, in
// alternated rounds (ZALVO_BENCH_ORG_ROUNDS, 5 unless set), each in a process of its
// own; medians.
void LoadTimes(const std::string& dir, const CString& folder) {
  const int rounds = EnvInt("ZALVO_BENCH_ORG_ROUNDS", 5);
  std::vector<double> raw, load, rawCpu, loadCpu;
  size_t checksum = 0, members = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto [rawWall, rawProcessor] = RoundInOwnProcess("raw", dir);
    raw.push_back(rawWall);
    rawCpu.push_back(rawProcessor);
    const auto [loadWall, loadProcessor] = RoundInOwnProcess("load", dir);
    load.push_back(loadWall);
    loadCpu.push_back(loadProcessor);
  }
  // Once more here, for the count and the checksum.
  double cpu = 0;
  RawSqliteRead(dir + "/Org.db", checksum, cpu);
  StoreLoad(folder, members, cpu);
  malloc_trim(0);
  std::printf("  rounds (load / raw, s):");
  for (size_t r = 0; r < load.size(); ++r) std::printf(" %.3f/%.3f", load[r], raw[r]);
  std::printf("\n");
  std::printf("load from Org.db (%zu members): median %6.3f s (min %6.3f; processor %6.3f s)   baseline SQLite C API reading the same rows: median %6.3f s (min %6.3f; processor %6.3f s)   [%d rounds, alternated; checksum %zu]\n",
              members, Median(load), *std::min_element(load.begin(), load.end()), Median(loadCpu),
              Median(raw), *std::min_element(raw.begin(), raw.end()), Median(rawCpu), rounds,
              checksum % 10);
  std::printf("goal: the load at most 0.3 s\n");
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::string(argv[1]) == "--round") {
    // One round of LoadTimes: prints its wall and processor seconds.
    SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
    double cpu = 0, wall = 0;
    size_t count = 0;
    if (std::string(argv[2]) == "raw") {
      wall = RawSqliteRead(std::string(argv[3]) + "/Org.db", count, cpu);
    } else {
      wall = StoreLoad(Utf8ToCString(std::string(argv[3]) + "/"), count, cpu);
    }
    std::printf("%.6f %.6f\n", wall, cpu);
    std::fflush(stdout);
    std::_Exit(0);
  }
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zalvo-bench-orgmem-XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  SetInstallRoot(Utf8ToCString(ZALVO_BUILD_INSTALL_ROOT));
  const int memberCount = EnvInt("ZALVO_BENCH_ORG_MEMBERS", 100000);
  const int departmentCount = EnvInt("ZALVO_BENCH_ORG_DEPARTMENTS", 2000);
  const std::string generate =
      "python3 '" ZALVO_SOURCE_DIR "/tools/devserver/gen_org_digest.py' --members " +
      std::to_string(memberCount) + " --departments " + std::to_string(departmentCount) +
      " --out '" + dir + "/OrgDigest.csv.gz' --departments-out '" + dir + "/departments.json' 1>&2";
  std::vector<Department> departments;
  if (system(generate.c_str()) != 0 || !ReadDepartments(dir + "/departments.json", departments)) {
    std::fprintf(stderr, "the tenant could not be generated\n");
    return 1;
  }
  ModuleRegistry::ResetForTests();
  RegisterModule<IData_UserSession, CData_UserSession>();
  InitAllModules();
  GetModule<IData_UserSession>()->GetTenementInfo().SipCode = u"8";

  const CString folder = Utf8ToCString(dir + "/");
  {
    // The first login's download, into the store; its tree is thrown away.
    CStorage_Org store;
    Organization tree;
    if (store.Open(folder) != 1 || LoadOrgDigest(folder, departments, store, tree).Code != 0) {
      std::fprintf(stderr, "the digest did not load\n");
      return 1;
    }
    store.Close();
  }
  std::printf("tenant: %d members in %d departments\n", memberCount, departmentCount);
  if (EnvInt("ZALVO_BENCH_ORG_ONLY_MEMORY", 0) == 0) LoadTimes(dir, folder);

  const Figure start = Now();
  auto tree = std::make_unique<Organization>();
  tree->SetTenementNameSource([] { return CString(); });
  {
    CStorage_Org store;
    if (store.Open(folder) != 1 || !LoadOrganizationFromStore(store, *tree)) {
      std::fprintf(stderr, "the store did not load\n");
      return 1;
    }
    store.Close();
  }
  const Figure loaded = Now();
  const size_t members = tree->Members().size();
  Print("tree from the store (login):", start, loaded, members);
  Breakdown(*tree);

  MemberSearchIndex index;
  index.Build(tree->MembersBegin(), tree->MembersEnd(), tree->Revision(), u"8");
  const Figure indexed = Now();
  Print("member search index:", loaded, indexed, members);
  IndexBreakdown(index, members);
  Print("both:", start, indexed, members);
  std::printf("goal: tree and index together at most 300 bytes a member\n");
  IndexBuildTimes(*tree);
  std::fflush(stdout);
  std::error_code error;
  // Kept when asked, for running single rounds by hand ("--round load DIR").
  if (EnvInt("ZALVO_BENCH_ORG_KEEP", 0)) {
    std::printf("tenant kept in %s\n", dir.c_str());
  } else {
    std::filesystem::remove_all(dir, error);
  }
  std::_Exit(0);
}
