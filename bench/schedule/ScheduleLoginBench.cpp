// A login whose month answer is large: the in-process client logs in to the
// development server, where the user has 90 000 schedules this month (an answer of
// some 15 MB), beside its baseline, the same login with none. Figures: the time to the
// login's completion, the time until the month is in "Schedule.db", and the longest
// pause of the UI thread (a 1 ms timer's largest gap) from the login until then.
// Median of 3 runs each, every run with a fresh profile (the month unseen).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/config/ConfigSessionBinding.h"
#include "core/module/ModuleRegistry.h"
#include "im/schedule/CCtrl_Schedule.h"
#include "im/schedule/CProto_Schedule.h"
#include "im/schedule/CStorage_Schedule.h"
#include "im/schedule/ScheduleTime.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"

namespace {

constexpr int kSchedules = 90000;
constexpr int kRuns = 3;

struct Run {
  double complete = 0, stored = 0, pause = 0;
};

struct Watch {
  bool complete = false, month = false;
  int logouts = 0;
  void Prepared(int graph, int event) { complete = complete || (graph == kLoginGraph && event == 1); }
  void Month(int) { month = true; }
  void Logout(int) { ++logouts; }
};

bool Pump(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

Run LogIn(const DevServer& server) {
  QTemporaryDir home;
  setenv("HOME", home.path().toUtf8().constData(), 1);
  ModuleRegistry::ResetForTests();
  RegisterClientModules({});
  RegisterModule<IScheduleService, CCtrl_Schedule>();
  RegisterModule<IProto_Schedule, CProto_Schedule>();
  RegisterModule<IStorage_Schedule, CStorage_Schedule>();
  InitAllModules();
  GetModule<IConfig>()->GetServerConfig()->SetString(
      u"XmppServer.XmppServerAddr", Utf8ToCString(server.Host() + ":" + std::to_string(server.C2sPort())));
  ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
  IScheduleService* schedules = GetModule<IScheduleService>();
  Watch watch;
  session->OnDataPrepared.Connect(MakeDelegate(&watch, &Watch::Prepared));
  session->OnLogout.Connect(MakeDelegate(&watch, &Watch::Logout));
  schedules->OnMonthChanged.Connect(MakeDelegate(&watch, &Watch::Month));

  QElapsedTimer clock, gap;
  double longest = 0;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, gap.nsecsElapsed() / 1e6);
    gap.restart();
  });
  Run run;
  clock.start();
  gap.start();
  ticker.start();
  session->Login(u"13800000002", u"bob123");
  if (Pump([&] { return watch.complete; }, 120000)) run.complete = clock.nsecsElapsed() / 1e6;
  if (Pump([&] { return watch.month; }, 120000)) run.stored = clock.nsecsElapsed() / 1e6;
  Pump([] { return false; }, 300);
  ticker.stop();
  run.pause = longest;
  const int out = watch.logouts;
  session->Logout(1);
  Pump([&] { return watch.logouts > out; }, 10000);
  schedules->OnMonthChanged.Disconnect(MakeDelegate(&watch, &Watch::Month));
  UninitAllModules();
  ModuleRegistry::ResetForTests();
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Measure(const DevServer& server, int count, Run& out) {
  std::vector<double> complete, stored, pause;
  for (int i = 0; i < kRuns; ++i) {
    server.Reset();
    int64_t monthStart = 0;
    FirstOfMonth(GetServerNow().timestamp().epochTime(), 0, monthStart);
    Json::Value body;
    body["creator"] = "alice";
    body["receivers"].append("bob");
    body["time"] = static_cast<Json::Int64>(monthStart + 3600);
    body["content"] = "";
    body["count"] = count;
    body["push"] = false;
    server.Control("POST", "schedules", body);
    const Run r = LogIn(server);
    complete.push_back(r.complete);
    stored.push_back(r.stored);
    pause.push_back(r.pause);
  }
  out = {Median(complete), Median(stored), Median(pause)};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  DevServerOptions o;
  o.users = {{"alice", "alice123", "13800000001", "", ""}, {"bob", "bob123", "13800000002", "", ""}};
  o.nsBase = CStringToUtf8(kNamespaceBase);
  DevServer server(o);
  Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server.CertFile().c_str(), nullptr);
  Run many, baseline;
  Measure(server, 1, baseline);
  Measure(server, kSchedules, many);
  std::printf("login with a month of %d schedules (kept: %zu), median of %d runs\n", kSchedules,
              IProto_Schedule::kMaxMonthItems, kRuns);
  std::printf("  login complete        : %8.1f ms   baseline (1 schedule) %8.1f ms\n", many.complete,
              baseline.complete);
  std::printf("  month in the store    : %8.1f ms   baseline              %8.1f ms\n", many.stored,
              baseline.stored);
  std::printf("  longest UI-thread pause: %7.1f ms   baseline              %8.1f ms\n", many.pause,
              baseline.pause);
  return 0;
}
