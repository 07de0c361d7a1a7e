// The directory of a large tenant: the downloaded digest inflated, parsed and stored
// in "Org.db" (one transaction), and the tree loaded back from "Org.db" at login,
// beside the sqlite3 command-line tool reading the same rows from the same file.
//
// The tenant is made by tools/devserver/gen_org_digest.py: 100000 members in 2000
// departments unless ZALVO_BENCH_ORG_MEMBERS / ZALVO_BENCH_ORG_DEPARTMENTS say
// otherwise. Files lie in a fresh folder under TMPDIR (or /tmp).
//
// Besides the time, each benchmark reports the peak resident memory while it ran
// (peak_rss_MB, for the tool: its own peak) and how far that peak rose above the
// memory held when it started (peak_gain_MB).
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "org/digest/OrgDigestImport.h"
#include "org/digest/OrgStoreLoad.h"
#include "org/storage/CStorage_Org.h"
#include "org/tree/Organization.h"
#include "platform/base/TextConv.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value && *value ? atoi(value) : fallback;
}

// Kilobytes of a "Vm..." line of /proc/self/status.
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return atol(line.c_str() + prefix.size());
  }
  return 0;
}

// Returns freed heap to the system and restarts the peak from the current size.
long ResetPeakKb() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKb("VmRSS");
}

void ReportPeak(benchmark::State& state, long startKb) {
  const long peakKb = StatusKb("VmHWM");
  state.counters["peak_rss_MB"] = peakKb / 1024.0;
  state.counters["peak_gain_MB"] = (peakKb - startKb) / 1024.0;
}

// The generated tenant, made once per run.
class Tenant {
 public:
  static Tenant& Get() {
    static Tenant tenant;
    return tenant;
  }

  const CString& Folder() const { return folder_; }
  const std::vector<Department>& Departments() const { return departments_; }
  std::string DbPath() const { return path_ + "/Org.db"; }
  bool ok() const { return ok_; }

 private:
  Tenant() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zalvo-bench-org-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    folder_ = Utf8ToCString(path_ + "/");
    const int members = EnvInt("ZALVO_BENCH_ORG_MEMBERS", 100000);
    const int departments = EnvInt("ZALVO_BENCH_ORG_DEPARTMENTS", 2000);
    const std::string command = "python3 '" ZALVO_SOURCE_DIR
                                "/tools/devserver/gen_org_digest.py' --members " +
                                std::to_string(members) + " --departments " +
                                std::to_string(departments) + " --out '" + path_ +
                                "/OrgDigest.csv.gz' --departments-out '" + path_ +
                                "/departments.json' 1>&2";
    ok_ = system(command.c_str()) == 0 && ReadDepartments(path_ + "/departments.json");
  }
  ~Tenant() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  bool ReadDepartments(const std::string& file) {
    std::ifstream in(file);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isArray()) return false;
    for (const Json::Value& d : root) {
      departments_.push_back(Department{
          Utf8ToCString(d["id"].asString()), Utf8ToCString(d["name"].asString()),
          Utf8ToCString(d["parentId"].asString()), Utf8ToCString(d["orgVersion"].asString()),
          d["memberCount"].asInt(), d["memberVisible"].asString() == "true" ? 1 : 0});
    }
    return !departments_.empty();
  }

  std::string path_;
  CString folder_;
  std::vector<Department> departments_;
  bool ok_ = false;
};

// Full download, second half: gunzip, parse, tree, one transaction into a new Org.db.
void BM_DigestToStored(benchmark::State& state) {
  Tenant& tenant = Tenant::Get();
  if (!tenant.ok()) {
    state.SkipWithError("the tenant could not be generated");
    return;
  }
  const long startKb = ResetPeakKb();
  int members = 0, links = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(tenant.DbPath());
    auto store = std::make_unique<CStorage_Org>();
    auto tree = std::make_unique<Organization>();
    tree->SetTenementNameSource([] { return CString(u"租户"); });
    state.ResumeTiming();
    if (store->Open(tenant.Folder()) != 1) {
      state.SkipWithError("Org.db could not be opened");
      return;
    }
    const OrgDigestImportResult result =
        LoadOrgDigest(tenant.Folder(), tenant.Departments(), *store, *tree);
    store->Close();
    if (result.Code != 0) {
      state.SkipWithError("the digest was not stored");
      return;
    }
    members = result.Members;
    links = result.Links;
    benchmark::DoNotOptimize(tree->Members().size());
  }
  ReportPeak(state, startKb);
  state.counters["members"] = members;
  state.counters["links"] = links;
}
BENCHMARK(BM_DigestToStored)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Login: the tree from Org.db (departments, every card parsed, every membership).
void BM_LoadFromOrgDb(benchmark::State& state) {
  Tenant& tenant = Tenant::Get();
  if (!tenant.ok() || !std::filesystem::exists(tenant.DbPath())) {
    state.SkipWithError("no Org.db: run BM_DigestToStored first");
    return;
  }
  const long startKb = ResetPeakKb();
  size_t members = 0;
  for (auto _ : state) {
    CStorage_Org store;
    Organization tree;
    tree.SetTenementNameSource([] { return CString(u"租户"); });
    if (store.Open(tenant.Folder()) != 1 || LoadOrganizationFromStore(store, tree) != 1) {
      state.SkipWithError("the directory did not load");
      return;
    }
    members = tree.Members().size();
    state.PauseTiming();  // freeing the tree is not part of the load
  }
  state.ResumeTiming();
  ReportPeak(state, startKb);
  state.counters["members"] = static_cast<double>(members);
}
BENCHMARK(BM_LoadFromOrgDb)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The same rows read by the sqlite3 command-line tool, written to /dev/null.
void BM_Sqlite3CliReadRows(benchmark::State& state) {
  Tenant& tenant = Tenant::Get();
  if (!tenant.ok() || !std::filesystem::exists(tenant.DbPath())) {
    state.SkipWithError("no Org.db: run BM_DigestToStored first");
    return;
  }
  const std::string db = tenant.DbPath();
  long peakKb = 0;
  for (auto _ : state) {
    pid_t child = fork();
    if (child == 0) {
      FILE* null = freopen("/dev/null", "w", stdout);
      (void)null;
      execlp("sqlite3", "sqlite3", db.c_str(),
             "SELECT * FROM OrgStruct; SELECT * FROM OrgMember; "
             "SELECT DepartId, MemberId FROM OrgRelationship;",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
    peakKb = usage.ru_maxrss;
  }
  state.counters["peak_rss_MB"] = peakKb / 1024.0;
}
BENCHMARK(BM_Sqlite3CliReadRows)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
