// The full directory download of a large tenant against the development server:
// from the request for the digest to the directory stored in "Org.db" (getTenement,
// downloadOrgDigestCsv, the HTTP download of "OrgDigest.csv.gz" with its token, the
// inflate, the parse and the one transaction), and the HTTP download alone.
//
// And a login with that directory cached: from ICtrl_UserSession::Login until the
// directory's login data is ready (events 12 and 11: loaded from "Org.db" and brought
// up to date), with the resident memory once it is idle, beside a bare gloox client
// logging in to the same server.
//
// Each beside its baseline from the same run, alternated round by round: the digest
// inflated with `gzip -dc` and imported with sqlite3's `.import` into a fresh file; a bare
// gloox login, and that plus sqlite3 reading the member and relationship rows of the
// same "Org.db". The first login also runs a UI-thread stall probe (a 10 ms timer whose
// lateness is recorded) and prints its worst stall. Figures are medians of the rounds.
//
// The tenant is made by the server with tools/devserver/gen_org_digest.py: 100000
// members in 2000 departments unless ZALVO_BENCH_ORG_MEMBERS /
// ZALVO_BENCH_ORG_DEPARTMENTS say otherwise. The client is the program's own modules,
// logged in as a user of that server; each run starts from an empty "Org.db".
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>
#include <string>
#include <thread>

#include "core/app/CMyApp.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/jsonrpc/CJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "org/ctrl/CCtrl_Org.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "org/proto/CProto_Org.h"
#include "org/storage/CStorage_Org.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/CProto_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"
#include "tests/support/XmppTestPeer.h"
#include "bench/orgdownload/UiStallProbe.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value && *value ? atoi(value) : fallback;
}

bool Pump(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The server, the generated tenant and a logged-in client, made once.
struct World {
  std::unique_ptr<DevServer> server;
  QTemporaryDir home;
  int members = 0;
  int departments = 0;
  bool ready = false;
  std::string error;

  World() {
    members = EnvInt("ZALVO_BENCH_ORG_MEMBERS", 100000);
    departments = EnvInt("ZALVO_BENCH_ORG_DEPARTMENTS", 2000);
    DevServerOptions o;
    o.users = {{"alice", "alice123", "13800000001", "", "Alice"}};
    o.nsBase = CStringToUtf8(kNamespaceBase);
    server = std::make_unique<DevServer>(o);
    Json::Value generate;
    generate["members"] = members;
    generate["departments"] = departments;
    try {
      server->Control("POST", "org/generate", generate);
    } catch (const std::exception&) {
      // A large tenant may outlast the control call's time-out; the server goes on.
    }
    for (int i = 0; i < 600 && server->Control("GET", "org")["generated"].isNull(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (server->Control("GET", "org")["generated"].isNull()) {
      error = "the tenant was not generated";
      return;
    }
    setenv("HOME", home.path().toUtf8().constData(), 1);
    Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server->CertFile().c_str(), nullptr);
    ModuleRegistry::ResetForTests();
    RegisterClientModules({.org = true, .fileDownload = true});
    InitAllModules();
    GetModule<IConfig>()->GetServerConfig()->SetString(
        u"XmppServer.XmppServerAddr",
        Utf8ToCString(server->Host() + ":" + std::to_string(server->C2sPort())));
    CCtrl_UserSession::Instance()->Login(u"alice", u"alice123");
    // The first login runs the full road once; the runs below measure it again.
    if (!Pump([] { return CCtrl_UserSession::Instance()->IsLogin() == 1; }, 20000) ||
        !Pump(
            [] {
              return CCtrl_Org::Instance()->MembersBegin() != CCtrl_Org::Instance()->MembersEnd();
            },
            300000)) {
      error = "the login did not load the directory";
      return;
    }
    Pump([] { return !CCtrl_Org::Instance()->Updater().IsRunning(); }, 300000);
    ready = true;
  }
};

World* g_world = nullptr;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Seconds a shell command takes; negative when it fails.
double TimeCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return rc == 0 ? s : -1;
}

std::string UserDir() {
  return CStringToUtf8(GetModule<IData_UserSession>()->GetLoginInfo().UserDir);
}

// Baseline of the first login: the same digest inflated and imported by the tools.
double BareImportSeconds(World& w) {
  const std::string db = w.home.path().toStdString() + "/bare-import.db";
  std::filesystem::remove(db);
  const double s = TimeCommand("gzip -dc '" + UserDir() +
                               "OrgDigest.csv.gz' > '" + db + ".csv' && sqlite3 '" + db +
                               "' '.import --csv " + db + ".csv digest' 2>/dev/null");
  std::filesystem::remove(db);
  std::filesystem::remove(db + ".csv");
  return s;
}

World& TheWorld() {
  if (!g_world) g_world = new World;
  return *g_world;
}

void BM_DigestDownloadToStored(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  OrgLoader& loader = CCtrl_Org::Instance()->Loader();
  std::vector<double> ours, bare, stalls;
  UiStallProbe probe;
  for (auto _ : state) {
    CStorage_Org::Instance()->Clear();  // as at a first login
    probe.Start();
    const auto start = std::chrono::steady_clock::now();
    loader.StartReload();
    if (!Pump([&] { return !loader.IsReloading(); }, 600000) || loader.LastResult().Code != 0) {
      state.SkipWithError("the full download failed");
      return;
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    probe.Stop();
    state.SetIterationTime(s);
    ours.push_back(s * 1000);
    stalls.push_back(probe.Worst());
    // The baseline after the download: its digest is there from the first round on (the
    // first login may leave none before it).
    const double b = BareImportSeconds(w);
    if (b < 0) {
      state.SkipWithError("the baseline import failed");
      return;
    }
    bare.push_back(b * 1000);
  }
  const OrgLoadResult& r = loader.LastResult();
  state.counters["median_ms"] = Median(ours);
  state.counters["baseline_gzip_sqlite3_import_ms"] = Median(bare);
  state.counters["worst_ui_stall_ms"] = *std::max_element(stalls.begin(), stalls.end());
  state.counters["members"] = loader.LastImport().Members;
  state.counters["links"] = loader.LastImport().Links;
  state.counters["loader_ui_ms"] = r.CostTime;
  state.counters["loader_duration_ms"] = r.DurationTime;
  std::error_code error;
  const std::string gz = UserDir() + "OrgDigest.csv.gz";
  state.counters["digest_MB"] =
      static_cast<double>(std::filesystem::file_size(gz, error)) / (1024.0 * 1024.0);
}

struct Done {
  int code = 1;
  void Finish(AsyContext*, void* r) { code = static_cast<TransferCodeResult*>(r)->Code; }
};

void BM_DigestHttpDownload(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const CString url =
      Utf8ToCString("http://" + w.server->Host() + ":" + std::to_string(w.server->HttpPort()) +
                    "/plugins/rodiruvid/org/digest/OrgDigest.csv.gz");
  const CString path = Utf8ToCString(w.home.path().toStdString() + "/bench-digest.csv.gz");
  for (auto _ : state) {
    Done done;
    const auto start = std::chrono::steady_clock::now();
    GetModule<ICtrl_FileTransfer>()->DownloadFile(url, path, MakeDelegate(&done, &Done::Finish),
                                                 nullptr);
    if (!Pump([&] { return done.code != 1; }, 600000) || done.code != 0) {
      state.SkipWithError("the download failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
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

// Kilobytes of the process's proportional set size (its share of shared pages).
long PssKb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) return atol(line.c_str() + 4);
  }
  return 0;
}

// The directory's part of the login data: loaded (12) and brought up to date (11).
// (The other login events belong to modules this benchmark does not run.)
struct LoginWatch {
  bool loaded = false, updated = false;
  std::chrono::steady_clock::time_point start, loggedIn, tenant, loadedAt;
  bool Ready() const { return loaded && updated; }
  void LoggedIn() { loggedIn = std::chrono::steady_clock::now(); }
  void Data(int graph, int event) {
    if (graph != kLoginGraph) return;
    if (event == kDataTenement) tenant = std::chrono::steady_clock::now();
    if (event == kDataDirectoryLoaded) {
      loaded = true;
      loadedAt = std::chrono::steady_clock::now();
    }
    if (event == kDataDirectoryUpdated) updated = true;
  }
};

double Ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_LoginWithCachedDirectory(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  CCtrl_UserSession* session = CCtrl_UserSession::Instance();
  LoginWatch watch;
  session->OnDataPrepared.Connect(MakeDelegate(&watch, &LoginWatch::Data));
  session->OnLogin.Connect(MakeDelegate(&watch, &LoginWatch::LoggedIn));
  std::vector<double> ours, gloox, glooxRead;
  const std::string orgDb = UserDir() + "Org.db";
  for (auto _ : state) {
    // The baselines of this round: a bare gloox login, then sqlite3 reading the rows.
    {
      XmppTestPeer peer(*w.server, "alice", "alice123", {.resource = "bench"});
      const auto bareStart = std::chrono::steady_clock::now();
      if (peer.Connect(20000)) {
        const double login = Ms(bareStart, std::chrono::steady_clock::now());
        const double read =
            TimeCommand("sqlite3 '" + orgDb +
                        "' 'SELECT * FROM OrgStruct; SELECT * FROM OrgMember; SELECT * FROM "
                        "OrgRelationship;' > /dev/null") * 1000;
        gloox.push_back(login);
        glooxRead.push_back(login + read);
      }
      peer.Disconnect();
    }
    session->Logout(1);
    Pump([&] { return session->IsLogin() == 0; }, 20000);
    malloc_trim(0);
    watch = LoginWatch();
    const auto start = std::chrono::steady_clock::now();
    watch.start = start;
    session->Login(u"alice", u"alice123");
    if (!Pump([&] { return watch.Ready(); }, 120000)) {
      state.SkipWithError("the login data was not ready");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    ours.push_back(Ms(start, end));
    // Where the time goes: up to the XMPP login (the account look-up, the connection
    // with TLS, authentication and the roster), to the tenant (event 24: the tenant
    // check), then the load (12), then the update (11).
    state.counters["to_xmpp_login_ms"] = Ms(start, watch.loggedIn);
    state.counters["to_tenant_ms"] = Ms(start, watch.tenant);
    state.counters["to_loaded_ms"] = Ms(start, watch.loadedAt);
    state.counters["update_ms"] = Ms(watch.loadedAt, end);
  }
  session->OnDataPrepared.Disconnect(MakeDelegate(&watch, &LoginWatch::Data));
  session->OnLogin.Disconnect(MakeDelegate(&watch, &LoginWatch::LoggedIn));
  state.counters["median_ms"] = Median(ours);
  state.counters["baseline_gloox_login_ms"] = Median(gloox);
  state.counters["baseline_gloox_sqlite3_read_ms"] = Median(glooxRead);
  // Idle: what is left once the login's work is done, as the program would hold it.
  Pump([] { return false; }, 1000);
  // The load's time on the UI thread (the rest ran on a task thread).
  state.counters["load_ui_ms"] = CCtrl_Org::Instance()->Loader().LastResult().CostTime;
  state.counters["load_ms"] = CCtrl_Org::Instance()->Loader().LastResult().DurationTime;
  state.counters["idle_rss_MB"] = StatusKb("VmRSS") / 1024.0;
  malloc_trim(0);
  state.counters["idle_rss_trimmed_MB"] = StatusKb("VmRSS") / 1024.0;
  state.counters["idle_pss_trimmed_MB"] = PssKb() / 1024.0;
  state.counters["members"] = static_cast<double>(
      std::distance(CCtrl_Org::Instance()->MembersBegin(), CCtrl_Org::Instance()->MembersEnd()));
}

// Baseline: a bare gloox client logging in to the same server (TLS, authentication,
// binding, session).
void BM_BareGlooxLogin(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  for (auto _ : state) {
    XmppTestPeer peer(*w.server, "alice", "alice123", {.resource = "bench"});
    const auto start = std::chrono::steady_clock::now();
    if (!peer.Connect(20000)) {
      state.SkipWithError("the bare client did not log in");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peer.Disconnect();
  }
}

BENCHMARK(BM_DigestDownloadToStored)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DigestHttpDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoginWithCachedDirectory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_BareGlooxLogin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The modules go with the process, as the program ends; the server and the files
  // are removed first.
  if (g_world) {
    g_world->server.reset();
    g_world->home.remove();
  }
  std::fflush(nullptr);
  _Exit(0);
}
