// Time from ICtrl_UserSession::Login to OnLogin on loopback: account look-up over
// JSON-RPC, DNS, XMPP connect, TLS and authentication against the development server.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/app/CMyApp.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/jsonrpc/CJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "core/timer/CTimer.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/CCtrl_UserSession.h"
#include "session/usersession/CData_UserSession.h"
#include "session/usersession/CProto_UserSession.h"
#include "session/xmpp/GlooxApi.h"
#include "tests/support/ClientModules.h"
#include "tests/support/DevServer.h"

namespace {

// Each benchmark step takes a copy of a counter and waits for it to pass that value, so the counts
// run on through the whole benchmark and are not reset.
struct Watch {
  int logins = 0, logouts = 0;
  void Login() { ++logins; }
  void Logout(int) { ++logouts; }
};

// Runs this thread's events until done holds or 20 s have passed, and returns in either case. Each
// turn is capped at about 1 ms, so done is tested again soon after the event that fulfils it.
void Pump(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void BM_LoginToOnLogin(benchmark::State& state) {
  DevServerOptions o;
  o.users = {{"alice", "alice123", "13800000001", "", ""}};
  o.nsBase = CStringToUtf8(kNamespaceBase);
  DevServer server(o);
  QTemporaryDir home;
  // Set before InitAllModules, so that code reading HOME at start-up gets the temporary folder.
  setenv("HOME", home.path().toUtf8().constData(), 1);
  Xamvo_SetTlsOptions(XAMVO_TLS_OPTIONAL, server.CertFile().c_str(), nullptr);
  ModuleRegistry::ResetForTests();
  RegisterClientModules({});
  InitAllModules();
  // The host and port are known only once the server object exists, and must be in the
  // configuration before the first Login.
  GetModule<IConfig>()->GetServerConfig()->SetString(
      u"XmppServer.XmppServerAddr",
      Utf8ToCString(server.Host() + ":" + std::to_string(server.C2sPort())));
  ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
  Watch watch;
  session->OnLogin.Connect(MakeDelegate(&watch, &Watch::Login));
  session->OnLogout.Connect(MakeDelegate(&watch, &Watch::Logout));
  std::vector<double> ms;
  for (auto _ : state) {
    // Taken before Login, so that no event is missed: with 4 logins counted so far, the wait ends
    // at the fifth.
    const int before = watch.logins;
    QElapsedTimer t;
    t.start();
    session->Login(u"13800000001", u"alice123");
    Pump([&] { return watch.logins > before; });
    ms.push_back(t.nsecsElapsed() / 1e6);
    // The logout is left out of the time, but is waited for so that the next round starts from a
    // logged-out session.
    state.PauseTiming();
    const int out = watch.logouts;
    session->Logout(1);
    Pump([&] { return watch.logouts > out; });
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    // With 30 samples the median is index 15, the upper of the two middle ones, and p90 is index
    // 27, the 28th smallest.
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  }
  // Runs while watch, home and server still exist, since the session holds delegates to watch;
  // these locals are destroyed on return.
  UninitAllModules();
  ModuleRegistry::ResetForTests();
}
BENCHMARK(BM_LoginToOnLogin)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
