// The directory of a large tenant: the downloaded digest inflated, parsed and stored
// in "Org.db" (one transaction), and the tree loaded back from "Org.db" at login,
// beside the sqlite3 command-line tool reading the same rows from the same file.
//
// The tenant is made by tools/devserver/gen_org_digest.py: 100000 members in 2000
// departments unless ZALVO_BENCH_ORG_MEMBERS / ZALVO_BENCH_ORG_DEPARTMENTS say
// otherwise. Files lie in a fresh folder under TMPDIR (or /tmp).
//
// Besides the time, each benchmark reports the peak resident memory while it ran
// (peak_rss_MB: the whole benchmark process's; for the tool, the tool's own) and how
// far that peak rose above the memory held when it started (peak_gain_MB). The
// store's size is reported beside the baseline's: the digest inflated by gzip and
// imported as CSV by the sqlite3 tool into a new database.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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
    const std::string command =
        "python3 '" ZALVO_SOURCE_DIR "/tools/devserver/gen_org_digest.py' --members " +
        std::to_string(members) + " --departments " + std::to_string(departments) + " --out '" +
        path_ + "/OrgDigest.csv.gz' --departments-out '" + path_ + "/departments.json' 1>&2";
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
  int rows = 0, links = 0;
  size_t members = 0;
  // The tree lives on after the download; freeing it is not part of it.
  std::unique_ptr<Organization> tree;
  for (auto _ : state) {
    state.PauseTiming();
    tree.reset();
    std::filesystem::remove(tenant.DbPath());
    auto store = std::make_unique<CStorage_Org>();
    tree = std::make_unique<Organization>();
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
    rows = result.Members;
    links = result.Links;
    members = tree->Members().size();
  }
  ReportPeak(state, startKb);
  std::error_code error;
  state.counters["org_db_MiB"] =
      static_cast<double>(std::filesystem::file_size(tenant.DbPath(), error)) / (1024.0 * 1024.0);
  state.counters["members"] = static_cast<double>(members);
  state.counters["member_rows"] = rows;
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
  // Freeing the tree is not part of the load: the last one is kept past the loop.
  std::unique_ptr<Organization> loaded;
  for (auto _ : state) {
    loaded.reset();
    CStorage_Org store;
    auto tree = std::make_unique<Organization>();
    tree->SetTenementNameSource([] { return CString(u"租户"); });
    if (store.Open(tenant.Folder()) != 1 || LoadOrganizationFromStore(store, *tree) != 1) {
      state.SkipWithError("the directory did not load");
      return;
    }
    loaded = std::move(tree);
  }
  ReportPeak(state, startKb);
  // What the loaded tree keeps (the process's resident memory, freed heap returned).
  malloc_trim(0);
  state.counters["rss_after_MB"] = StatusKb("VmRSS") / 1024.0;
  state.counters["rss_gain_MB"] = (StatusKb("VmRSS") - startKb) / 1024.0;
  state.counters["members"] = static_cast<double>(loaded ? loaded->Members().size() : 0);
  state.counters["departments"] =
      static_cast<double>(loaded ? loaded->Departments().size() - 1 : 0);
}
BENCHMARK(BM_LoadFromOrgDb)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The same load as the program runs it for a large store: on a thread of its own,
// with its own connection.
void BM_LoadFromOrgDbOnTaskThread(benchmark::State& state) {
  Tenant& tenant = Tenant::Get();
  if (!tenant.ok() || !std::filesystem::exists(tenant.DbPath())) {
    state.SkipWithError("no Org.db: run BM_DigestToStored first");
    return;
  }
  std::unique_ptr<Organization> loaded;
  for (auto _ : state) {
    loaded.reset();
    auto tree = std::make_unique<Organization>();
    tree->SetTenementNameSource([] { return CString(); });
    int ok = 0;
    std::thread task([&] {
      CStorage_Org store;
      ok = store.Open(tenant.Folder()) == 1 && LoadOrganizationFromStore(store, *tree) == 1;
    });
    task.join();
    if (!ok) {
      state.SkipWithError("the directory did not load");
      return;
    }
    loaded = std::move(tree);
  }
  state.counters["members"] = static_cast<double>(loaded ? loaded->Members().size() : 0);
}
BENCHMARK(BM_LoadFromOrgDbOnTaskThread)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

// Runs the sqlite3 tool from a small process forked when the benchmark starts: a
// child forked from the benchmark later would count the benchmark's own pages
// (shared after fork) in the tool's peak.
class ToolRunner {
 public:
  static void Start() {
    int toRunner[2], fromRunner[2];
    if (pipe(toRunner) != 0 || pipe(fromRunner) != 0) return;
    pid_t runner = fork();
    if (runner == 0) {
      close(toRunner[1]);
      close(fromRunner[0]);
      Serve(toRunner[0], fromRunner[1]);
      _exit(0);
    }
    close(toRunner[0]);
    close(fromRunner[1]);
    if (runner > 0) {
      out_ = toRunner[1];
      in_ = fromRunner[0];
    }
  }

  // Runs the tool with its arguments; true when it exited with 0. peakKb is the
  // tool's peak resident memory (never below the runner's own few megabytes).
  static bool Run(const std::vector<std::string>& args, long& peakKb) {
    if (out_ < 0) return false;
    std::string message;
    for (const std::string& arg : args) message += arg + '\0';
    const uint32_t size = static_cast<uint32_t>(message.size());
    if (write(out_, &size, sizeof size) != sizeof size ||
        write(out_, message.data(), size) != static_cast<ssize_t>(size)) {
      return false;
    }
    Answer answer{};
    if (read(in_, &answer, sizeof answer) != sizeof answer) return false;
    peakKb = answer.peakKb;
    return answer.ok != 0;
  }

 private:
  struct Answer {
    int ok;
    long peakKb;
  };

  static bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
      ssize_t n = read(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  static void Serve(int in, int out) {
    uint32_t size = 0;
    while (ReadAll(in, &size, sizeof size)) {
      std::string message(size, '\0');
      if (!ReadAll(in, message.data(), size)) break;
      std::vector<char*> argv;
      for (size_t at = 0; at < message.size(); at += strlen(&message[at]) + 1) {
        argv.push_back(&message[at]);
      }
      argv.push_back(nullptr);
      Answer answer{0, 0};
      pid_t child = fork();
      if (child == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
      }
      int status = 0;
      rusage usage{};
      if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        answer.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        answer.peakKb = usage.ru_maxrss;
      }
      if (write(out, &answer, sizeof answer) != sizeof answer) break;
    }
  }

  static inline int out_ = -1;
  static inline int in_ = -1;
};

// The same rows read by the sqlite3 command-line tool, written to /dev/null.
void BM_Sqlite3CliReadRows(benchmark::State& state) {
  Tenant& tenant = Tenant::Get();
  if (!tenant.ok() || !std::filesystem::exists(tenant.DbPath())) {
    state.SkipWithError("no Org.db: run BM_DigestToStored first");
    return;
  }
  const std::vector<std::string> args = {"sqlite3", tenant.DbPath(),
                                         "SELECT * FROM OrgStruct; SELECT * FROM OrgMember; "
                                         "SELECT DepartId, MemberId FROM OrgRelationship;"};
  long peakKb = 0;
  for (auto _ : state) {
    if (!ToolRunner::Run(args, peakKb)) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
  }
  state.counters["peak_rss_MB"] = peakKb / 1024.0;
}
BENCHMARK(BM_Sqlite3CliReadRows)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Baseline of the digest stored: gzip inflates it and the sqlite3 tool imports the CSV
// into a new database (one table, one row per record, in one transaction).
void BM_GzipSqlite3Import(benchmark::State& state) {
  Tenant& tenant = Tenant::Get();
  if (!tenant.ok()) {
    state.SkipWithError("the tenant could not be generated");
    return;
  }
  const std::string folder = CStringToUtf8(tenant.Folder());
  const std::string csv = folder + "baseline.csv";
  const std::string db = folder + "baseline.db";
  const std::vector<std::string> args = {"sh", "-c",
                                         "rm -f '" + db + "' && gzip -dc '" + folder +
                                             "OrgDigest.csv.gz' > '" + csv + "' && sqlite3 '" + db +
                                             "' '.import --csv " + csv + " digest'"};
  long peakKb = 0;
  for (auto _ : state) {
    if (!ToolRunner::Run(args, peakKb)) {
      state.SkipWithError("gzip or sqlite3 failed");
      return;
    }
  }
  std::error_code error;
  state.counters["db_MiB"] =
      static_cast<double>(std::filesystem::file_size(db, error)) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB"] = peakKb / 1024.0;
}
BENCHMARK(BM_GzipSqlite3Import)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  ToolRunner::Start();  // first, while the process is still small
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
