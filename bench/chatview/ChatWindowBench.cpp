// The chat window side of the chat view benchmark: the one-to-one chat window opened
// as the program opens it (container, form, chat module, history read from the message
// store, both pages), over the real IM controller and store with a scripted XMPP client.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>

#include "bench/chatview/ChatWindowBench.h"
#include "bench/support/ChatOpen.h"
#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "im/proto/CProto_Im.h"
#include "im/storage/CStorage_Im.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebBrowser.h"
#include "platform/web/WebPrewarm.h"
#include "core/util/UrlHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/support/FakeRuvClient.h"
#include "tests/support/FakeUserSession.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/windows/chat/ChatFoundation.h"
#include "ui/windows/chat/SingleChatForm.h"

namespace {

CString Peer(int i) { return CString::Formatted(u"peer%d@127.0.0.1", i); }

}  // namespace

void SetBenchWebEnvironment() {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

bool BenchPump(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  QTimer tick;  // bounds each sleep
  tick.setTimerType(Qt::PreciseTimer);
  tick.start(1);
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

bool StartBenchUser(const QString& homePath) {
  setenv("HOME", homePath.toUtf8().constData(), 1);
  SetInstallRoot(CString(ZALVO_BUILD_DIR));
  if (!OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"))) return false;
  RegisterConfigModule<ICtrl_UserSession, IData_UserSession, ICtrl_Org>();
  RegisterDbManagerModule<ICtrl_UserSession, ICtrl_Org>();
  RegisterModule<ITrdDispatch, CTrdDispatcher>();
  RegisterModule<ITimer, CTimer>();
  RegisterModule<IRuvClient, FakeRuvClient>();
  RegisterModule<ICtrl_UserSession, FakeUserSession>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<IStorage_Im, CStorage_Im>();
  RegisterModule<IStorage_LastConv, CStorage_LastConv>();
  RegisterModule<IProto_Im, CProto_Im>();
  RegisterModule<ICtrl_Im, CCtrl_Im>();
  InitAllModules();
  LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
  login.BareJid = u"alice@127.0.0.1";
  login.FullJid = u"alice@127.0.0.1/uc";
  login.Domain = u"127.0.0.1";
  login.Resource = u"uc";
  login.UserDir = Utf8ToCString(QDir(homePath).filePath("user/").toStdString());
  QDir().mkpath(QDir(homePath).filePath("user/temp/Imgtemp"));
  FakeUserSession::Instance()->OnLogin.Fire();
  FakeUserSession::Instance()->connected = 1;
  return true;
}

int RunChatWindows(double (*treeRssMb)(qint64, int*)) {
  QTemporaryDir home;
  if (!StartBenchUser(home.path())) return 1;
  for (int i = 0; i < 11; ++i) StoreFiftyMessages(Peer(i), u"alice@127.0.0.1");

  // ZALVO_BENCH_PREWARM=1: the engine started as the program starts it while the main
  // window idles after the login, three seconds before the first chat opens.
  if (std::getenv("ZALVO_BENCH_PREWARM")) {
    PrewarmWebEngine(PathToFileUrl(GetInstallRoot() + u"/res/recordViewer.html"));
    BenchPumpUntil([] { return false; }, 3000);
  }
  const double cold = OpenChatUntilPainted(Peer(0)).drawnMs;  // the engine's start is in this one
  const double warm = OpenChatUntilPainted(Peer(1)).drawnMs;
  CSingleChatForm::FindSingleChatForm(Peer(0))->CloseForm();
  BenchPumpUntil([] { return false; }, 2000);
  int procs1 = 0;
  const double rss1 = treeRssMb(QCoreApplication::applicationPid(), &procs1);
  for (int i = 2; i < 11; ++i) OpenChatUntilPainted(Peer(i));
  BenchPumpUntil([] { return false; }, 3000);
  int procs10 = 0;
  const double rss10 = treeRssMb(QCoreApplication::applicationPid(), &procs10);
  std::printf("first_paint_cold_ms=%.1f\nfirst_paint_ms=%.1f\n", cold, warm);
  std::printf("rss1_mb=%.0f\nprocs1=%d\nrss10_mb=%.0f\nprocs10=%d\n", rss1, procs1, rss10, procs10);
  std::fflush(stdout);
  // The process ends here, as the program does, without tearing the windows down.
  home.remove();  // the process ends without destructors: its files go first
  std::_Exit(0);
}
