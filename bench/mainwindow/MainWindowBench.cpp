// The windowed client's figures, each beside a baseline measured in the same run:
//   1. process start to the login dialog on screen    (baseline: an empty Qt window)
//   2. login to the main window filled, 100 000 cached (baseline: the same login to
//      its data prepared, without filling the window)
//   3. department expansion and selection, p50/p99     (baseline: the kit's click)
//   4. search as you type, p50/p99                      (baseline: the search module alone)
//      and its first key, right after 3's browsing      (baseline: a bare Qt list refill)
//   5. resident memory idle after login                 (baseline: an empty Qt window)
//   6. RSS/PSS idle ZALVO_BENCH_IDLE_S (60) seconds after the cached login, with what
//      the program starts once the window is filled (ZALVO_BENCH_IDLE_TASK: "program"
//      as the program, "all" as it was before it left the web engine to the first chat:
//      the engine started too, "noweb" without the web engine, "nosip" without the SIP
//      library, "none"); the web engine's own processes are given apart. Baseline: an
//      empty Qt window. Then the program itself (bin/zalvo) in a copy of this home, logging in
//      automatically with the cached directory: its RSS/PSS ZALVO_BENCH_IDLE_S seconds
//      after the login, its web engine processes apart (ZALVO_BENCH_PROGRAM_IDLE=1; its
//      automatic login does not happen yet, which the bench says).
//   7. the first chat's opening after that idle time, to its 50 stored messages drawn
//      (the web engine is loaded by it unless the idle task started it). Baseline: a
//      second chat's, the engine running. Also to its window shown (its first frame).
//      ZALVO_BENCH_STOP_AFTER_CHAT=1 ends the run there. The first chat's way is split
//      at its page's view made (the engine's start) and its page loaded. Baseline for the
//      engine's own start: a bare QWebEngineView in a fresh process (bench_bare_web_view)
//      with the same switches, a trivial page loaded.
// Run under xvfb-run with QT_QPA_PLATFORM=xcb. ZALVO_BENCH_ORG_MEMBERS and
// ZALVO_BENCH_ORG_DEPARTMENTS change the tenant (100000 and 2000);
// ZALVO_BENCH_START_ONLY=1 stops after the first figure; ZALVO_BENCH_IDLE_S=0 skips 6;
// ZALVO_BENCH_IDLE_SMAPS=FILE writes figure 6's mappings there (and malloc_info beside);
// ZALVO_BENCH_IDLE_TRACE=1 prints the resident size and the heap every 2 s of that idle;
// ZALVO_BENCH_IDLE_TRIM=1 trims the heap after that figure and prints what is left;
// ZALVO_BENCH_STOP_AFTER_IDLE=1 ends the run there (what a heap profiler then finds
// still allocated is the idle heap); ZALVO_BENCH_IDLE_WIDGETS=1 counts the widgets then.
// ZALVO_BENCH_COMPARE names another build of the program (its bin/zalvo) that takes
// its turn in figure 1's rounds, so two builds compare in the same machine state.
// On a shared machine the wall-time tail is mostly waiting for a core: figures 3 and 4
// also give the UI thread's CPU time. ZALVO_BENCH_SAMPLES=1 prints every sample with
// its CLOCK_MONOTONIC interval to standard error; ZALVO_PERF_CTL names the control FIFO
// of `perf record -k CLOCK_MONOTONIC -D -1 --control=fifo:FIFO`, enabled during 3 and 4.
#include <json/json.h>
#include <malloc.h>
#include <sqlite3.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "bench/support/ChatOpen.h"
#include "core/app/CMyApp.h"
#include "core/app/HeapArenas.h"
#include "core/util/UrlHelpers.h"
#include "platform/sip/SipLoader.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebPrewarm.h"
#include "ui/shell/StartupWindows.h"
#include "im/storage/IStorage_Im.h"
#include "tests/support/PageSource.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/windows/chat/SingleChatForm.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/search/ISearch.h"
#include "org/search/SearchHit.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/skin/internal/SkinInternals.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "tests/support/DevServer.h"
#include "ui/dialogs/login/CLoginForm.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/dialogs/picker/MenuDialogs.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/agents/ConversationAgent.h"
#include "ui/windows/call/CallWindowWiring.h"
#include "ui/windows/conf/ConfWindowWiring.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

double ClockMs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One timed step: its wall time and the calling thread's CPU time.
struct Sample {
  double wall0 = ClockMs(CLOCK_MONOTONIC);
  double cpu0 = ClockMs(CLOCK_THREAD_CPUTIME_ID);
  void End(std::vector<double>& wall, std::vector<double>& cpu, const std::string& what) const {
    const double wall1 = ClockMs(CLOCK_MONOTONIC);
    wall.push_back(wall1 - wall0);
    cpu.push_back(ClockMs(CLOCK_THREAD_CPUTIME_ID) - cpu0);
    if (std::getenv("ZALVO_BENCH_SAMPLES"))
      std::fprintf(stderr, "SAMPLE %s %.2f %.2f %.6f %.6f\n", what.c_str(), wall.back(), cpu.back(), wall0 / 1e3,
                   wall1 / 1e3);
  }
};

void PerfControl(const char* command) {
  if (const char* fifo = std::getenv("ZALVO_PERF_CTL")) std::ofstream(fifo) << command << "\n";
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// The resolved paths of a library's dependencies (itself included), from ldd.
std::set<std::string> Closure(const std::string& library) {
  std::set<std::string> out;
  char resolved[4096];
  if (realpath(library.c_str(), resolved)) out.insert(resolved);
  FILE* pipe = popen(("ldd '" + library + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream words(line);
    std::string name, arrow, path;
    if (words >> name >> arrow >> path && arrow == "=>" && realpath(path.c_str(), resolved))
      out.insert(resolved);
  }
  pclose(pipe);
  return out;
}

// The resident size of the libraries mapped only because of the SIP and media stack:
// the SIP library of ours that the program loads for it (libzalvo_sip.so), liblinphone
// and the rest of its dependencies, less those the program itself or any other library
// it maps needs too.
double SipStackLibrariesMb() {
  std::map<std::string, long> rss;  // mapped file -> resident kB
  std::ifstream smaps("/proc/self/smaps");
  std::string line, current;
  while (std::getline(smaps, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
      std::string perms, offset, dev, inode;
      current.clear();
      words >> perms >> offset >> dev >> inode >> current;
    } else if (first == "Rss:" && !current.empty() && current[0] == '/') {
      long kb = 0;
      words >> kb;
      rss[current] += kb;
    }
  }
  std::string stack;
  for (const auto& [path, kb] : rss)
    if (path.find("/libzalvo_sip.so") != std::string::npos) stack = path;
  if (stack.empty()) return 0;
  const std::set<std::string> sip = Closure(stack);
  char exe[4096] = {};
  std::set<std::string> others;
  if (realpath("/proc/self/exe", exe)) others = Closure(exe);
  for (const auto& [path, kb] : rss) {
    if (sip.count(path) || path.find(".so") == std::string::npos) continue;
    for (const std::string& d : Closure(path)) others.insert(d);
  }
  long kb = 0;
  for (const auto& [path, resident] : rss)
    if (sip.count(path) && !others.count(path)) kb += resident;
  return kb / 1024.0;
}

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Rss and Pss of a process from /proc/PID/smaps_rollup ("self" for this one), in kB.
struct Memory {
  long rssKb = 0;
  long pssKb = 0;
};
Memory MemoryOf(const std::string& pid) {
  Memory m;
  std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Rss:", 0) == 0) m.rssKb = std::atol(line.c_str() + 4);
    if (line.rfind("Pss:", 0) == 0) m.pssKb = std::atol(line.c_str() + 4);
  }
  return m;
}

// The processes started below `root` (the web engine's renderer and zygotes), summed.
Memory DescendantsMemory(long root, int* count) {
  std::map<long, long> parent;
  for (const auto& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool number = false;
    const long pid = entry.toLong(&number);
    if (!number) continue;
    std::ifstream stat("/proc/" + entry.toStdString() + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  const long self = root;
  Memory sum;
  *count = 0;
  for (const auto& [pid, ppid] : parent) {
    long up = ppid;
    while (up > 1 && up != self && parent.count(up)) up = parent[up];
    if (up != self) continue;
    const Memory m = MemoryOf(std::to_string(pid));
    sum.rssKb += m.rssKb;
    sum.pssKb += m.pssKb;
    ++*count;
  }
  return sum;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// Start of a program to its window "Zalvo 统一通信 登录" mapped on the X server, and the
// program's memory once it shows; the program is then ended.
struct StartFigure {
  double ms = -1;
  double cpuMs = 0;  // the program's CPU time (user and system) when its window shows
  long rssKb = 0;
  long pssKb = 0;
};

double CpuMsOf(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}
StartFigure TimeToWindow(const QString& program, const QString& home) {
  StartFigure figure;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_DOCUMENTS_DIR", home + "/Documents");
  p.setProcessEnvironment(env);
  QElapsedTimer t;
  t.start();
  p.start(program, {});
  if (!p.waitForStarted(10000)) return figure;
  while (t.elapsed() < 20000) {
    QProcess probe;
    probe.start("xwininfo", {"-name", QStringLiteral("Zalvo 统一通信 登录")});
    probe.waitForFinished(2000);
    if (probe.readAllStandardOutput().contains("IsViewable")) {
      figure.ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
      figure.cpuMs = CpuMsOf(p.processId());
      break;
    }
  }
  // What the program holds while the dialog waits for the user.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const Memory m = MemoryOf(std::to_string(p.processId()));
  figure.rssKb = m.rssKb;
  figure.pssKb = m.pssKb;
  p.terminate();
  if (!p.waitForFinished(5000)) p.kill();
  return figure;
}

DevServer* g_server = nullptr;

void TypeAndLogin(CLoginForm* form) {
  DuiSetText(form->Element(u"EdtUserNo"), u"");
  DuiSimulateTyping(form->Element(u"EdtUserNo"), u"13800000001");
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  DuiSetText(form->Element(u"EdtUserPsd"), u"alice123");
  DuiSimulateClick(form->Element(u"BtnLogin"));
}

void Shot(CDovraDlg* main, const char* name) {
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  BenchPumpUntil([] { return false; }, 300);
  DuiSaveWindowPicture(main->GetSafeHwnd(), CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png"));
}

}  // namespace

int main(int argc, char** argv) {
  LimitHeapArenas();  // as the program's main does
  QApplication app(argc, argv);
  const int members = EnvInt("ZALVO_BENCH_ORG_MEMBERS", 100000);
  const int departments = EnvInt("ZALVO_BENCH_ORG_DEPARTMENTS", 2000);
  std::printf("Windowed client, tenant of %d members in %d departments\n\n", members, departments);

  // 1. Start to the login dialog (alternated rounds, the medians shown).
  long emptyWindowRss = 0, emptyWindowPss = 0;
  if (std::getenv("DISPLAY")) {
    const int rounds = EnvInt("ZALVO_BENCH_START_ROUNDS", 5);
    std::vector<double> zalvo, empty, zalvoCpu, emptyCpu, zalvoRss, emptyRss, zalvoPss, emptyPss;
    const char* compare = std::getenv("ZALVO_BENCH_COMPARE");
    std::vector<double> other, otherCpu, otherRss, otherPss;
    for (int i = 0; i < rounds; ++i) {
      QTemporaryDir h1, h2;
      QDir(h1.path()).mkpath("Documents");
      QDir(h2.path()).mkpath("Documents");
      const StartFigure z = TimeToWindow(ZALVO_PROGRAM, h1.path());
      const StartFigure e = TimeToWindow(EMPTY_WINDOW, h2.path());
      if (compare) {
        QTemporaryDir h3;
        QDir(h3.path()).mkpath("Documents");
        const StartFigure c = TimeToWindow(compare, h3.path());
        other.push_back(c.ms);
        otherCpu.push_back(c.cpuMs);
        otherRss.push_back(c.rssKb / 1024.0);
        otherPss.push_back(c.pssKb / 1024.0);
      }
      zalvo.push_back(z.ms);
      empty.push_back(e.ms);
      zalvoCpu.push_back(z.cpuMs);
      emptyCpu.push_back(e.cpuMs);
      zalvoRss.push_back(z.rssKb / 1024.0);
      emptyRss.push_back(e.rssKb / 1024.0);
      zalvoPss.push_back(z.pssKb / 1024.0);
      emptyPss.push_back(e.pssKb / 1024.0);
    }
    std::printf("start to login dialog shown: %8.1f ms (median of %d)   baseline empty Qt window: %8.1f ms\n",
                Percentile(zalvo, 0.5), rounds, Percentile(empty, 0.5));
    std::printf("  CPU time until then:       %8.1f ms                 baseline empty Qt window: %8.1f ms\n",
                Percentile(zalvoCpu, 0.5), Percentile(emptyCpu, 0.5));
    std::printf("RSS with the login dialog:   %8.1f MB                 baseline empty Qt window: %8.1f MB\n",
                Percentile(zalvoRss, 0.5), Percentile(emptyRss, 0.5));
    std::printf("PSS with the login dialog:   %8.1f MB                 baseline empty Qt window: %8.1f MB\n\n",
                Percentile(zalvoPss, 0.5), Percentile(emptyPss, 0.5));
    if (compare)
      std::printf("the other build (%s): start %.1f ms, CPU %.1f ms, RSS %.1f MB, PSS %.1f MB\n\n", compare,
                  Percentile(other, 0.5), Percentile(otherCpu, 0.5), Percentile(otherRss, 0.5),
                  Percentile(otherPss, 0.5));
    emptyWindowRss = static_cast<long>(Percentile(emptyRss, 0.5) * 1024);
    emptyWindowPss = static_cast<long>(Percentile(emptyPss, 0.5) * 1024);
  } else {
    std::printf("start to login dialog shown: skipped (no DISPLAY; run under xvfb-run)\n\n");
  }
  if (std::getenv("ZALVO_BENCH_START_ONLY")) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  const long baselineRss = RssKb();

  // The server with the generated tenant.
  DevServerOptions o;
  o.users = {{"alice", "alice123", "13800000001", "", "Alice"}, {"bob", "bob123", "13800000002", "", "Bob"}};
  o.nsBase = CStringToUtf8(kNamespaceBase);
  g_server = new DevServer(o);
  Json::Value generate;
  generate["members"] = members;
  generate["departments"] = departments;
  try {
    g_server->Control("POST", "org/generate", generate);
  } catch (const std::exception&) {
    // A large tenant may outlast the control call's time-out; the server goes on.
  }
  for (int i = 0; i < 600 && g_server->Control("GET", "org")["generated"].isNull(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  QTemporaryDir home;
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toUtf8().constData(), 1);
  QDir(home.path()).mkpath("Documents");
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, g_server->CertFile().c_str(), nullptr);
  DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
  RegisterAllModules();
  CMyApp::Instance()->Start();
  InitAllModules();
  // Started as the program starts (telephony included), so the idle figure holds what
  // the program holds.
  UIAgentImpl::Instance()->SetAgentBundle(AgentBundle::Instance());
  UCAgentListener::Instance();
  DataModule_IniConfig::Instance()->LoadServerConfig(GetSessionGlobals());
  // ZALVO_BENCH_NO_TELEPHONY=1: without it, to show what the SIP and media stack costs.
  if (!std::getenv("ZALVO_BENCH_NO_TELEPHONY")) StartTelephony(true);
  GetSessionGlobals().XmppServerAddr =
      Utf8ToCString(g_server->Host() + ":" + std::to_string(g_server->C2sPort()) + ";");
  ConnectConferenceWindows();
  UCAgentImpl_Conf::Instance()->SetSink(UCAgentListener::Instance());
  UIDataModule::Instance();
  PopupMenuManager::Instance();
  ConnectMenuDialogs(PopupMenuManager::Instance());
  SkinImageCache::Instance();
  ConnectCallWindows();
  ConversationAgent::Instance();
  (void)skin;

  // First login: the directory is downloaded and cached; not measured. The account is
  // remembered with automatic login, for the program's own run in figure 6.
  CLoginForm::SetShownHook([](CLoginForm* form) {
    DuiSetCheckState(form->Element(u"CkBAutoLogin"), 1);
    TypeAndLogin(form);
  });
  auto* first = new CDovraDlg;
  first->Create();
  BenchPumpUntil([] { return !GetModule<ICtrl_Org>() || GetModule<ICtrl_Org>()->MembersBegin() != GetModule<ICtrl_Org>()->MembersEnd(); },
       300000);
  GetModule<ICtrl_UserSession>()->Logout(3);
  BenchPumpUntil([] { return !GetModule<ICtrl_UserSession>()->IsConnected(); }, 10000);
  delete first;

  // 2. Login with the directory cached: to the data prepared, and to the window filled.
  static double preparedMs = 0;
  static long preparedRss = 0;
  static QElapsedTimer clock;
  struct Prepared {
    void On(int graph, int result) {
      if (graph != kLoginGraph || result != 1) return;
      preparedMs = clock.nsecsElapsed() / 1e6;
      preparedRss = RssKb();
    }
  } prepared;
  GetModule<ICtrl_UserSession>()->OnDataPrepared.Connect(MakeDelegate(&prepared, &Prepared::On));
  CLoginForm::SetShownHook([](CLoginForm* form) {
    clock.start();
    TypeAndLogin(form);
  });
  g_server->ClearReceivedIqs();
  auto* main = new CDovraDlg;
  main->Create();
  const double filledMs = clock.nsecsElapsed() / 1e6;
  BenchPumpUntil([] { return false; }, 3000);
  const long filledRss = RssKb();  // as the program holds it (it makes no malloc_trim)
  const double sipLibrariesMb = SipStackLibrariesMb();
  std::printf("login to main window filled: %8.1f ms                 baseline login to data prepared: %8.1f ms\n",
              filledMs, preparedMs);
  // The figure means a cached directory only when this login did not fetch the digest.
  int digests = 0;
  for (const Json::Value& iq : g_server->ReceivedIqs()) digests += iq["tag"].asString() == "downloadOrgDigestCsv";
  std::printf("digest requests at that login: %d (0: the directory came from \"Org.db\")\n", digests);
  CLoginForm::SetShownHook(nullptr);

  // 6. Idle after the login, with what the program starts once the window is filled.
  if (const int idleS = EnvInt("ZALVO_BENCH_IDLE_S", 60); idleS > 0) {
    const char* taskEnv = std::getenv("ZALVO_BENCH_IDLE_TASK");
    const std::string task = taskEnv ? taskEnv : "program";
    BenchPumpUntil([] { return false; }, 300);  // the program's wait before its idle task
    if (task == "program") DoLoggedInIdleWork();
    if (task != "none" && task != "program") CreateStartupWindows();
    if (task == "all" || task == "noweb") WY::PreloadSipLibrary();
    if (task == "all" || task == "nosip")
      PrewarmWebEngine(PathToFileUrl(GetInstallRoot() + u"/res/recordViewer.html"));
    if (std::getenv("ZALVO_BENCH_IDLE_TRACE")) {
      // The resident size and the heap's free bytes every 2 s of the idle time.
      QElapsedTimer idle;
      idle.start();
      while (idle.elapsed() < idleS * 1000) {
        BenchPumpUntil([] { return false; }, 2000);
        const struct mallinfo2 heap = mallinfo2();
        std::fprintf(stderr, "IDLE %5.1f s RSS %6.1f MB heap in use %6.1f MB free %6.1f MB\n", idle.elapsed() / 1e3,
                     RssKb() / 1024.0, heap.uordblks / 1048576.0, heap.fordblks / 1048576.0);
      }
    } else {
      BenchPumpUntil([] { return false; }, idleS * 1000);
    }
    const Memory self = MemoryOf("self");
    // For finding where the idle memory goes: the mappings and the heap's arenas.
    if (const char* path = std::getenv("ZALVO_BENCH_IDLE_SMAPS")) {
      std::ifstream in("/proc/self/smaps");
      std::ofstream(path) << in.rdbuf();
      if (FILE* info = std::fopen((std::string(path) + ".malloc").c_str(), "w")) {
        malloc_info(0, info);
        std::fclose(info);
      }
    }
    int processes = 0;
    const Memory engine = DescendantsMemory(static_cast<long>(getpid()), &processes);
    std::printf("idle %d s after login (idle task \"%s\"): RSS %6.1f MB  PSS %6.1f MB (goal 140 / 80)"
                "   baseline empty Qt window: RSS %5.1f MB  PSS %5.1f MB\n",
                idleS, task.c_str(), self.rssKb / 1024.0, self.pssKb / 1024.0, emptyWindowRss / 1024.0,
                emptyWindowPss / 1024.0);
    std::printf("                             the web engine's %d processes apart: RSS %6.1f MB  PSS %6.1f MB\n"
                "                             of the client, libraries only the SIP and media stack needs: %6.1f MB\n",
                processes, engine.rssKb / 1024.0, engine.pssKb / 1024.0, SipStackLibrariesMb());
    std::printf("                             of the client's heap, SQLite's pages and statements: %6.1f MB\n",
                static_cast<double>(sqlite3_memory_used()) / (1024.0 * 1024.0));
    if (std::getenv("ZALVO_BENCH_IDLE_TRIM")) {
      // What the heap still keeps freed: the client's RSS once it is handed back.
      malloc_trim(0);
      std::printf("                             RSS after a malloc_trim then: %6.1f MB\n", RssKb() / 1024.0);
    }
    std::fflush(stdout);
    if (std::getenv("ZALVO_BENCH_IDLE_WIDGETS")) {
      // Each widget costs its style sheet's rules too: how many there are, by class and
      // by the list line form they belong to.
      std::map<std::string, int> byClass, byForm;
      const QWidgetList widgets = QApplication::allWidgets();
      for (QWidget* w : widgets) {
        ++byClass[w->metaObject()->className()];
        QWidget* top = w;
        while (top->parentWidget() && top->property("duiTemplate").isNull()) top = top->parentWidget();
        ++byForm[top->property("duiTemplate").toString().toStdString()];
      }
      std::fprintf(stderr, "WIDGETS %d\n", static_cast<int>(widgets.size()));
      for (const auto& [name, n] : byClass) std::fprintf(stderr, "  %6d %s\n", n, name.c_str());
      for (const auto& [name, n] : byForm)
        std::fprintf(stderr, "  %6d in lines %s\n", n, name.empty() ? "(none)" : name.c_str());
    }
    if (std::getenv("ZALVO_BENCH_STOP_AFTER_IDLE")) {
      // What is still allocated here is the idle heap, for a heap profiler's end.
      home.remove();
      std::_Exit(0);
    }
    if (EnvInt("ZALVO_BENCH_PROGRAM_IDLE", 0) != 0) {
      // The program in a copy of this home (one instance per data folder).
      DataModule_IniConfig::Instance()->SaveServerConfig(GetSessionGlobals());
      QTemporaryDir copy;
      QProcess::execute("cp", {"-a", home.path() + "/.", copy.path()});
      // Without this instance's lock file and socket, which the copy would take for a
      // running instance.
      QProcess::execute("find", {copy.path(), "(", "-name", "*.lock", "-o", "-type", "s", ")", "-delete"});
      QProcess program;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("HOME", copy.path());
      env.insert("XDG_DOCUMENTS_DIR", copy.path() + "/Documents");
      env.insert("ZALVO_XMPP_CA_FILE", QString::fromStdString(g_server->CertFile()));
      program.setProcessEnvironment(env);
      program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      program.start(ZALVO_PROGRAM, {});
      program.waitForStarted(10000);
      const qint64 programPid = program.processId();
      const std::string pid = std::to_string(programPid);
      // The automatic login with the cached directory, then the idle time.
      BenchPumpUntil([] { return false; }, 15000 + idleS * 1000);
      if (program.state() != QProcess::Running) std::printf("the program ended before its figure\n");
      QProcess probe;
      probe.start("xwininfo", {"-name", QStringLiteral("Zalvo 统一通信 登录")});
      probe.waitForFinished(2000);
      if (probe.readAllStandardOutput().contains("IsViewable"))
        std::printf("the program still shows its login dialog: it did not log in automatically\n");
      const Memory client = MemoryOf(pid);
      int count = 0;
      const Memory children = DescendantsMemory(static_cast<long>(programPid), &count);
      std::printf("the program, %d s after its automatic login: RSS %6.1f MB  PSS %6.1f MB (goal 140 / 80)\n"
                  "                             its %d other processes (web engine): RSS %6.1f MB  PSS %6.1f MB\n",
                  idleS, client.rssKb / 1024.0, client.pssKb / 1024.0, count, children.rssKb / 1024.0,
                  children.pssKb / 1024.0);
      std::fflush(stdout);
      program.terminate();
      if (!program.waitForFinished(10000)) program.kill();
    }

    // 7. The first chat, then a second one.
    const CString domain = Utf8ToCString(g_server->Domain());
    const CString firstPeer = Utf8ToCString(g_server->UserJid("bob"));
    const CString secondPeer = u"peer2@" + domain;
    StoreFiftyMessages(firstPeer, u"alice@" + domain);
    StoreFiftyMessages(secondPeer, u"alice@" + domain);
    const ChatOpening firstChat = OpenChatUntilPainted(firstPeer);
    const ChatOpening secondChat = OpenChatUntilPainted(secondPeer);
    std::printf("first chat opened to its window shown:  %8.1f ms (goal under 1000)"
                "   baseline second chat, engine running: %8.1f ms\n",
                firstChat.shownMs, secondChat.shownMs);
    std::printf("first chat opened to its history drawn: %8.1f ms"
                "                     baseline second chat, engine running: %8.1f ms\n",
                firstChat.drawnMs, secondChat.drawnMs);
    std::printf("  first chat's way there: view made (engine loaded) %8.1f ms, renderer process %8.1f ms,"
                " page loaded %8.1f ms\n",
                firstChat.viewMadeMs, firstChat.rendererMs, firstChat.loadedMs);
    int engineProcesses = 0;
    const Memory engineWithChats = DescendantsMemory(static_cast<long>(getpid()), &engineProcesses);
    std::printf("                             the web engine's %d processes with the two chats: RSS %6.1f MB"
                "  PSS %6.1f MB\n",
                engineProcesses, engineWithChats.rssKb / 1024.0, engineWithChats.pssKb / 1024.0);
    // Baseline: the engine's own start, a bare view in a fresh process with our switches.
    std::map<std::string, std::string> bare;
    {
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QTWEBENGINE_CHROMIUM_FLAGS", skin::Q(WebEngineSwitches()));
      child.setProcessEnvironment(env);
      child.start(BARE_WEB_VIEW, {});
      child.waitForFinished(60000);
      for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0) bare[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
      }
    }
    auto bareValue = [&bare](const char* key) { return bare.count(key) ? bare[key].c_str() : "-"; };
    std::printf("  baseline bare QWebEngineView, fresh process, trivial page: view made %s ms, loaded %s ms,"
                " drawn %s ms; RSS %s MB PSS %s MB in %s processes\n",
                bareValue("view_made_ms"), bareValue("loaded_ms"), bareValue("drawn_ms"), bareValue("rss_mb"),
                bareValue("pss_mb"), bareValue("processes"));
    const Memory withChats = MemoryOf("self");
    std::printf("                             RSS with the two chats open: %6.1f MB\n",
                withChats.rssKb / 1024.0);
    std::fflush(stdout);
    for (const CString& peer : {firstPeer, secondPeer})
      if (CSingleChatForm* form = CSingleChatForm::FindSingleChatForm(peer)) form->CloseForm();
    BenchPumpUntil([] { return false; }, 500);
    if (std::getenv("ZALVO_BENCH_STOP_AFTER_CHAT")) {
      home.remove();
      std::_Exit(0);
    }
  }

  // 3. Department expansion and selection through the kit's click.
  PerfControl("enable");
  std::vector<double> expandCpu, kitCpu;
  DuiSimulateClick(main->Element(u"RdbCommunication"));
  BenchPumpUntil([] { return false; }, 200);
  ISkinObjResBase* tree = main->Element(u"LisDepartment");
  std::vector<double> expand, kit;
  ICtrl_Org* org = GetModule<ICtrl_Org>();
  std::vector<CString> branches;
  for (int i = 0; i < DuiGetCount(tree) && branches.size() < 60; ++i) {
    const CString id = DuiGetItemName(DuiGetItem(tree, i));
    if (const DepartmentNode* d = org->GetDepartment(id); d && !d->ChildIds.empty()) branches.push_back(id);
  }
  ISkinObjResBase* anyButton = main->Element(u"RdbConversation");
  for (const CString& id : branches) {
    ISkinObjResBase* item = DuiFindItem(tree, id);
    if (!item) continue;
    const Sample t;
    DuiSimulateClick(DuiFindChild(item, u"RdbDepartment", false));
    if (!BenchPumpUntil([&] { return main->CurrentDepartment() == id; }, 10000)) continue;
    QCoreApplication::processEvents();
    t.End(expand, expandCpu, "dept " + CStringToUtf8(id));
    // The kit's own click: a press and release on an element and its message handled.
    const Sample k;
    DuiSimulateClick(main->Element(u"RdbCommunication"));
    QCoreApplication::processEvents();
    k.End(kit, kitCpu, "kit");
  }
  (void)anyButton;
  std::printf("department expand + select:  p50 %6.1f ms  p99 %6.1f ms  (%zu)   baseline kit click: p50 %5.2f ms  p99 %5.2f ms\n",
              Percentile(expand, 0.5), Percentile(expand, 0.99), expand.size(), Percentile(kit, 0.5),
              Percentile(kit, 0.99));
  std::printf("  UI thread CPU time:        p50 %6.1f ms  p99 %6.1f ms                   kit click:          p50 %5.2f ms  p99 %5.2f ms\n",
              Percentile(expandCpu, 0.5), Percentile(expandCpu, 0.99), Percentile(kitCpu, 0.5),
              Percentile(kitCpu, 0.99));
  // A department opened and one of its sub-departments selected, for a picture.
  if (!branches.empty()) {
    ISkinObjResBase* item = DuiFindItem(tree, branches.front());
    if (item && !DuiIsItemExpanded(item)) DuiSimulateClick(DuiFindChild(item, u"RdbDepartment", false));
    BenchPumpUntil([] { return false; }, 300);
    const DepartmentNode* d = org->GetDepartment(branches.front());
    if (d && !d->ChildIds.empty()) {
      if (ISkinObjResBase* child = DuiFindItem(tree, d->ChildIds.front())) {
        DuiSimulateClick(DuiFindChild(child, u"RdbDepartment", false));
        DuiSelectItem(child, true);
      }
    }
  }
  Shot(main, "main_directory_100k");

  // 4. Search as you type: each prefix of pinyin keys, as the 300 ms pause runs it.
  const std::vector<CString> keys = {u"z", u"zh", u"zha", u"zhan", u"zhang", u"l", u"li", u"w", u"wa", u"wan",
                                     u"wang", u"c", u"ch", u"che", u"chen", u"zs", u"lx", u"138", u"1380", u"liu"};
  std::vector<double> search, module, searchCpu, moduleCpu, bare, bareCpu;
  ISearch* isearch = GetModule<ISearch>();
  DuiSimulateClick(main->Element(u"BtnSearch"));
  // Baseline: a bare Qt list of the same rows (a picture and two texts a row) in a
  // scroll area of the result list's size, shown, its rows made once and given each
  // key's texts. Its window keeps its size: a window grown by its rows' texts was
  // exposed again, and that repaint fell into the next key's figure.
  ISkinObjResBase* resultList = main->Element(u"LisSearchResult");
  QScrollArea bareList;
  bareList.setWidgetResizable(true);
  bareList.setFrameShape(QFrame::NoFrame);
  bareList.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* bareContent = new QWidget;
  auto* bareColumn = new QVBoxLayout(bareContent);
  bareColumn->setContentsMargins(0, 0, 0, 0);
  bareColumn->setSpacing(0);
  struct BareRow {
    QWidget* row;
    QLabel* head;
    QLabel* name;
    QLabel* describe;
  };
  std::vector<BareRow> bareRows;
  QPixmap bareHead(40, 40);
  bareHead.fill(Qt::gray);
  for (int i = 0; i < 44; ++i) {
    auto* row = new QWidget(bareContent);
    row->setFixedHeight(i == 0 ? 25 : 60);
    auto* rowLayout = new QHBoxLayout(row);
    auto* head = new QLabel(row);
    head->setFixedSize(40, 40);
    auto* texts = new QVBoxLayout;
    auto* name = new QLabel(row);
    auto* describe = new QLabel(row);
    name->setTextFormat(Qt::PlainText);
    describe->setTextFormat(Qt::PlainText);
    texts->addWidget(name);
    texts->addWidget(describe);
    rowLayout->addWidget(head);
    rowLayout->addLayout(texts, 1);
    bareColumn->addWidget(row);
    bareRows.push_back({row, head, name, describe});
  }
  bareColumn->addStretch(1);
  bareList.setWidget(bareContent);
  {
    const RECT r = DuiGetRect(resultList);
    bareList.setFixedSize(std::max(200, static_cast<int>(r.right - r.left)),
                          std::max(300, static_cast<int>(r.bottom - r.top)));
  }
  bareList.show();
  BenchPumpUntil([] { return false; }, 300);
  for (int round = 0; round < 5; ++round) {
    for (const CString& key : keys) {
      const Sample t;
      main->RunSearch(key);
      QCoreApplication::processEvents();
      // The program's event loop deletes the replaced result lines (deleteLater).
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      t.End(search, searchCpu, "search " + std::to_string(round) + " " + CStringToUtf8(key));
      // The same rows' texts, into the bare list.
      std::vector<std::pair<QString, QString>> rows;
      for (int i = 0; i < DuiGetCount(resultList); ++i) {
        ISkinObjResBase* line = DuiGetItem(resultList, i);
        const CString name = DuiGetText(DuiFindChild(line, u"StaName", true));
        const CString describe = DuiGetText(DuiFindChild(line, u"StaDescribe", true));
        rows.emplace_back(QString::fromStdU16String(name.str()), QString::fromStdU16String(describe.str()));
      }
      const Sample b;
      for (size_t i = 0; i < bareRows.size(); ++i) {
        const bool used = i < rows.size();
        if (used) {
          bareRows[i].name->setText(rows[i].first);
          bareRows[i].describe->setText(rows[i].second);
          bareRows[i].head->setPixmap(bareHead);
        }
        bareRows[i].row->setVisible(used);
      }
      QCoreApplication::processEvents();
      b.End(bare, bareCpu, "bare");
      std::vector<SearchHit> hits;
      const Sample m;
      isearch->SearchMembers(key, hits, 10, 23, 2);
      m.End(module, moduleCpu, "module");
    }
  }
  std::printf("search as you type:          p50 %6.1f ms  p99 %6.1f ms  (%zu)   baseline member search alone: p50 %5.2f ms  p99 %5.2f ms\n",
              Percentile(search, 0.5), Percentile(search, 0.99), search.size(), Percentile(module, 0.5),
              Percentile(module, 0.99));
  std::printf("  UI thread CPU time:        p50 %6.1f ms  p99 %6.1f ms                    member search alone: p50 %5.2f ms  p99 %5.2f ms\n",
              Percentile(searchCpu, 0.5), Percentile(searchCpu, 0.99), Percentile(moduleCpu, 0.5),
              Percentile(moduleCpu, 0.99));
  std::printf("  (goal p99 16 ms)                                  baseline bare Qt list refill of the same rows: p50 %5.2f ms  p99 %5.2f ms\n"
              "                                                                                UI thread CPU time: p50 %5.2f ms  p99 %5.2f ms\n",
              Percentile(bare, 0.5), Percentile(bare, 0.99), Percentile(bareCpu, 0.5), Percentile(bareCpu, 0.99));
  // The first key takes in the cards the browsing above brought.
  std::printf(
      "first key after browsing %zu departments: %6.1f ms  UI thread CPU time %6.1f ms"
      "   baseline bare Qt list refill of its rows: %5.2f ms  CPU %5.2f ms\n",
      expand.size(), search.front(), searchCpu.front(), bare.front(), bareCpu.front());
  bareList.hide();
  PerfControl("disable");
  DuiSetText(main->Element(u"EdtSearch"), u"zhang");
  main->RunSearch(u"zhang");
  Shot(main, "search_pinyin_100k");
  DuiSimulateClick(main->Element(u"BtnSearchClose"));

  // 5. Idle after login: the directory loaded, no chat open, the web engine not started.
  BenchPumpUntil([] { return false; }, 3000);
  const long idle = RssKb();
  // For finding where the resident memory goes: the mappings at idle, when asked.
  if (const char* smaps = std::getenv("ZALVO_BENCH_SMAPS")) {
    std::ifstream in("/proc/self/smaps");
    std::ofstream(smaps) << in.rdbuf();
  }
  malloc_trim(0);  // what the heap keeps of the first login's download, handed back
  const long trimmed = RssKb();
  std::printf("RSS idle after login:        %8.1f MB (goal under 150), before any expansion or search\n"
              "                             of which libraries only the SIP and media stack needs: %6.1f MB\n",
              filledRss / 1024.0, sipLibrariesMb);
  std::printf("RSS after the runs above:    %8.1f MB (%6.1f MB after malloc_trim)\n"
              "                             of which the data prepared (modules, 100 000 members): %6.1f MB\n"
              "                             baseline before the login (Qt and skin): %6.1f MB\n",
              idle / 1024.0, trimmed / 1024.0, preparedRss / 1024.0, baselineRss / 1024.0);
  std::fflush(stdout);
  home.remove();  // the process ends without destructors: its files go first
  std::_Exit(0);  // as the program ends: without static destruction
}
