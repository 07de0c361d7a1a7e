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

bool Pump(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

CString Peer(int i) { return CString::Formatted(u"peer%d@127.0.0.1", i); }

void StoreFifty(const CString& peer) {
  std::vector<ImMsg> batch;
  const Poco::LocalDateTime start = Poco::LocalDateTime() - Poco::Timespan(0, 2, 0, 0, 0);
  for (int i = 0; i < 50; ++i) {
    ImMsg m;
    m.Id = CString::Formatted(u"%s-%d", peer, i);
    m.From = i % 2 ? peer : CString(u"alice@127.0.0.1");
    m.To = i % 2 ? CString(u"alice@127.0.0.1") : peer;
    m.SessionId = peer;
    m.DateTime = start + Poco::Timespan(0, 0, i, 0, 0);
    m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText},
                        {kAttrText, CString::Formatted(u"第 %d 条消息：下午的评审改到三点 /微笑 "
                                                       u"http://intranet.example/r/%d", i, i)}});
    batch.push_back(m);
  }
  GetModule<IStorage_Im>()->SaveList(batch, 0);
}

// Opens the chat and waits until its history page has drawn its first frame with the
// stored messages in it; the time from the open call, in ms (-1 when it never did).
double OpenUntilPainted(const CString& peer) {
  QElapsedTimer t;
  t.start();
  CSingleChatForm* form = CSingleChatForm::ShowSingleChatForm(peer);
  CChatModule_IM* chat = form->Module();
  // Queued behind the first page, so it runs once that page is in the document.
  chat->Viewer().ExecJs(
      u"requestAnimationFrame(function(){requestAnimationFrame(function(){document.title='painted'})})");
  const bool painted = Pump([&] {
    WebBrowser* browser = chat->Viewer().GetBrowser();
    return browser && browser->View() &&
           static_cast<QWebEngineView*>(browser->View())->title() == QLatin1String("painted");
  }, 30000);
  const double ms = t.nsecsElapsed() / 1e6;
  Pump([&] { return chat->IsReadyState() == 1; }, 30000);
  return painted ? ms : -1;
}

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
  for (int i = 0; i < 11; ++i) StoreFifty(Peer(i));

  // ZALVO_BENCH_PREWARM=1: the engine started as the program starts it while the main
  // window idles after the login, three seconds before the first chat opens.
  if (std::getenv("ZALVO_BENCH_PREWARM")) {
    PrewarmWebEngine(PathToFileUrl(GetInstallRoot() + u"/res/recordViewer.html"));
    Pump([] { return false; }, 3000);
  }
  const double cold = OpenUntilPainted(Peer(0));  // the engine's start is in this one
  const double warm = OpenUntilPainted(Peer(1));
  CSingleChatForm::FindSingleChatForm(Peer(0))->CloseForm();
  Pump([] { return false; }, 2000);
  int procs1 = 0;
  const double rss1 = treeRssMb(QCoreApplication::applicationPid(), &procs1);
  for (int i = 2; i < 11; ++i) OpenUntilPainted(Peer(i));
  Pump([] { return false; }, 3000);
  int procs10 = 0;
  const double rss10 = treeRssMb(QCoreApplication::applicationPid(), &procs10);
  std::printf("first_paint_cold_ms=%.1f\nfirst_paint_ms=%.1f\n", cold, warm);
  std::printf("rss1_mb=%.0f\nprocs1=%d\nrss10_mb=%.0f\nprocs10=%d\n", rss1, procs1, rss10, procs10);
  std::fflush(stdout);
  // The process ends here, as the program does, without tearing the windows down.
  home.remove();  // the process ends without destructors: its files go first
  std::_Exit(0);
}
