#include "ui/shell/ShellApp.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <tinyxml.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include "core/app/CMyApp.h"
#include "core/app/ProcessGlobals.h"
#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/CHz2Py.h"
#include "platform/base/MessageLoop.h"
#include "platform/base/ModalLoop.h"
#include "platform/base/PrivateFiles.h"
#include "platform/base/ProcessExit.h"
#include "platform/base/TextConv.h"
#include "platform/crash/CrashHandler.h"
#include "platform/ini/PrivateProfile.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebEngine.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/dialogs/contact/CContactsInfoForm.h"
#include "ui/dialogs/hotkey/CHotKeySetForm.h"
#include "ui/dialogs/picker/MenuDialogs.h"
#include "ui/dialogs/profile/CPersonalInfoForm.h"
#include "ui/dialogs/tenement/CCreateTenementForm.h"
#include "ui/dialogs/update/CUpdateForm.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/StartupWindows.h"
#include "ui/shell/TelephonyStart.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConversationAgent.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/agents/UIAgent_FileTransfer.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/LoggedInIdle.h"
#include "ui/shell/mainwindow/SettingsHooks.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/shell/settings/StringResource.h"
#include "ui/windows/call/CallWindowWiring.h"
#include "ui/windows/conf/ConfWindowWiring.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The stop signals reach the UI thread through a pipe: the handler only writes a byte,
// and the notifier starts the exit at once. Every later signal, SIGHUP right after a
// desktop logout's SIGTERM among them, finds the exit under way.
int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_firstSignal = 0;
bool g_exitStarted = false;
// The nested loop that runs the exit after the display went; ended once the exit is ready.
QEventLoop* g_displayLostLoop = nullptr;
int g_displayLostDepth = 0;
bool g_exitReady = false;
QtMessageHandler g_previousMessageHandler = nullptr;

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  if (g_firstSignal == 0) g_firstSignal = signal;
  const char byte = 1;
  (void)!::write(g_signalPipe[1], &byte, 1);
  errno = savedErrno;
}

const char16_t* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return u"SIGINT";
    case SIGTERM:
      return u"SIGTERM";
    case SIGHUP:
      return u"SIGHUP";
    default:
      return u"a signal";
  }
}

// Starts the program's exit once, whatever asked for it first.
void StartExit(IApp* app, const CString& reason) {
  if (g_exitStarted) return;
  g_exitStarted = true;
  LogText(u"Exit requested: " + reason);
  app->RequestExit();
}

// An exit the program started itself (a user's quit, a finished headless run) is one
// a signal must not start again.
struct ExitWatch {
  void OnExit() { g_exitStarted = true; }
} g_exitWatch;

// Ends the main loop on SIGINT, SIGTERM and SIGHUP through the normal exit, as a user
// would.
std::unique_ptr<QSocketNotifier> WatchStopSignals(IApp* app) {
  app->OnExit.Connect(MakeDelegate(&g_exitWatch, &ExitWatch::OnExit));
  CatchStopSignals();  // when main did not
  if (g_signalPipe[0] < 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [app] {
    char bytes[64];
    while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    StartExit(app, SignalName(g_firstSignal));
  });
  return notifier;
}

// Runs the program's exit after the display went, then ends the process: the caller
// (Qt's X11 platform, or Xlib's I/O error handler) would end it with exit(1) on return.
// The exit runs in a loop nested here, without the X11 event source. Should a warning
// still come from within that loop (without glib the X11 events are read in every
// loop), it nests one loop deeper; from the third on the process ends at once. The
// windows are not torn down: there is no display left to draw them on.
// Qt's X11 event source ends the process whenever it is dispatched once the connection
// broke, and with X11 events still queued it is dispatched in every loop: the exit's
// loop would be ended by it. Its connection is gone, so the source goes. glib is loaded
// with Qt; looked up, not linked. Source ids count up from 1: Qt's sources of the main
// thread are among the first.
void RemoveTheX11EventSource() {
  using FindSource = void* (*)(void*, unsigned);
  using SourceName = const char* (*)(void*);
  using DestroySource = void (*)(void*);
  auto find =
      reinterpret_cast<FindSource>(::dlsym(RTLD_DEFAULT, "g_main_context_find_source_by_id"));
  auto name = reinterpret_cast<SourceName>(::dlsym(RTLD_DEFAULT, "g_source_get_name"));
  auto destroy = reinterpret_cast<DestroySource>(::dlsym(RTLD_DEFAULT, "g_source_destroy"));
  if (!find || !name || !destroy) return;
  constexpr unsigned kMaxSourceId = 100000;
  for (unsigned id = 1; id <= kMaxSourceId; ++id) {
    void* source = find(nullptr, id);  // the main thread's context is the default one
    if (!source) continue;
    const char* sourceName = name(source);
    if (sourceName && std::strcmp(sourceName, "[Qt] XcbEventSource") == 0) {
      destroy(source);
      return;
    }
  }
}

[[noreturn]] void ExitAfterDisplayLost(IApp* app) {
  constexpr int kMaxNesting = 3;
  if (g_displayLostDepth == 0) RemoveTheX11EventSource();
  if (++g_displayLostDepth == 1) LogText(u"The display's connection broke");
  StartExit(app, u"the display went");
  if (!g_exitReady && g_displayLostDepth <= kMaxNesting) {
    QEventLoop loop;
    QEventLoop* outer = g_displayLostLoop;
    g_displayLostLoop = &loop;
    // The exit's own waits are bounded (the logout's answer, the SIP unregistration);
    // this bounds the whole.
    QTimer::singleShot(15000, &loop, [&loop] { loop.quit(); });
    loop.exec();
    g_displayLostLoop = outer;
  }
  LogText(g_exitReady ? CString(u"Program exit")
                      : CString(u"Program exit before its exit was ready"));
  Logger::DestroyInstance();
  ExitProcessNow(0);
}

bool OnUiThread() {
  QCoreApplication* qapp = QCoreApplication::instance();
  return qapp && QThread::currentThread() == qapp->thread();
}

// Xlib's I/O error handler, in place of Qt's: Qt's warns and returns, and Xlib then
// calls exit(1). Run from inside Qt's message handler, the exit's own loop would get
// no further warning of the X11 platform (Qt prints those itself while a handler
// runs), and the platform's exit(1) would come first.
int OnXlibIoError(void*) {
  IApp* app = GetModule<IApp>();
  if (app && OnUiThread()) ExitAfterDisplayLost(app);
  // Another thread: the UI thread meets the broken connection itself and ends the
  // process; this one waits for that, within a bound.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return 0;
}

// Xlib is loaded with Qt's X11 platform; looked up, not linked, so that other
// platforms need none of it.
void CatchXlibIoErrors() {
  using IoErrorHandler = int (*)(void*);
  using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
  if (auto set = reinterpret_cast<SetIoErrorHandler>(::dlsym(RTLD_DEFAULT, "XSetIOErrorHandler")))
    set(&OnXlibIoError);
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_previousMessageHandler)
    g_previousMessageHandler(type, context, message);
  else
    qt_message_output(type, context, message);
  if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke")))
    return;
  if (!OnUiThread()) return;
  if (IApp* app = GetModule<IApp>()) ExitAfterDisplayLost(app);
}

// Called when the exit's jobs are done, before the main loop ends.
void OnExitReady() {
  g_exitReady = true;
  if (g_displayLostLoop) g_displayLostLoop->quit();
}

// The windows the settings page opens.
void ConnectSettingsWindows() {
  SettingsPageHooks& settings = GetSettingsPageHooks();
  settings.showUpdateForm = [](HWND parent, bool available) {
    CUpdateForm::ShowUpdateForm(parent, available ? 1 : 0);
  };
  // Over the desktop: after a login the main window is still hidden.
  settings.showCreateTenementForm = [](int mode) { CCreateTenementForm::ShowCreateTenementForm(nullptr, mode); };
  settings.showHotKeySettings = [] { ShowHotKeySetForm(); };
}

}  // namespace

void CatchStopSignals() {
  if (g_signalPipe[0] >= 0) return;
  if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void MakeUserFilesPrivate() {
  // A data root with years of received files takes a while to walk: off the start's
  // path. New files are private already (the umask), so nothing waits for it.
  std::thread([data = CStringToUtf8(CMyApp::DataRoot()), state = CStringToUtf8(GetStateRoot())] {
    MakeTreePrivate(data);
    MakeTreePrivate(state);
  }).detach();
}

void InstallShellCrashFilter(bool windowed, const char* noticeArgument) {
  InstallCrashHandler(GetStateRoot());
  SetCrashFlush(&Logger::FlushAfterCrash);
  if (windowed) {
    SetCrashNoticeCommand(QCoreApplication::applicationFilePath().toStdString(), noticeArgument);
  }
}

int RunWindowedShell() {
  // Text nodes keep their white space in every XML the program reads.
  TiXmlBase::SetCondenseWhiteSpace(false);
  DuiSkin* skin = OpenSkinW(u"Zalvo.dui", u"Zalvo.skn", 0, 0, 0);
  if (!skin) return 2;  // no window can be drawn without the skin

  RegisterAllModules();
  CMyApp* app = CMyApp::Instance();
  if (!app->Start()) {  // the running instance was told to come to the front
    FreeSkin(skin);
    return 0;
  }
  SetInstallRoot(GetInstallRoot());
  // The pinyin table is parsed once the login starts, not beside the login dialog.
  CHz2Py::DeferLoading();
  InitAllModules();

  // The agent layer: what the windows drive and how the modules reach the windows.
  AgentBundle* bundle = AgentBundle::Instance();
  UIAgentImpl::Instance()->SetAgentBundle(bundle);
  UCAgentListener::Instance();
  DataModule_IniConfig* settings = DataModule_IniConfig::Instance();
  settings->LoadServerConfig(GetSessionGlobals());
  LoadStringResource(settings);
  // The call module reports the exit's event 11 itself.
  StartTelephony(true);
  // The conference agent reports to the conference windows.
  ConnectConferenceWindows();
  UCAgentImpl_Conf::Instance()->SetSink(UCAgentListener::Instance());

  // UI singletons.
  UIDataModule::Instance();
  PopupMenuManager::Instance();
  ConnectMenuDialogs(PopupMenuManager::Instance());
  ConnectCallWindows();
  ConversationAgent::Instance();
  GroupAgent::Instance();
  OrgAgent::Instance();
  SubscribeAgent::Instance();
  // What the login dialog does not need waits until the main window is filled.
  SetLoggedInIdleTask(&DoLoggedInIdleWork);
  ConnectSettingsWindows();
  // Transfer events reach the chats from the start, also before a chat opens.
  UIAgent_FileTransfer::Instance();

  // Chromium will not start its sandbox for root: the chats then open without it, and
  // the user learns why.
  SetWebEngineSandboxOffHandler([] {
    LogText(u"web engine: the program runs as root, where Chromium refuses to start its sandbox; "
            u"chat pages run without the sandbox");
    ShowMessageBox(nullptr,
                   u"程序以 root 用户运行，聊天页面的浏览器引擎在 root 下不能启用沙箱，"
                   u"已关闭沙箱打开聊天窗口。请以普通用户运行本程序。",
                   0, 1);
  });

  auto* mainWindow = new CDovraDlg;
  mainWindow->SetAgentBundle(bundle);
  app->SetMainDialog([mainWindow](int result) {
    OnExitReady();
    if (g_displayLostDepth > 0) return;  // its loop ends the process
    mainWindow->EndForExit(result);
    // Every modal loop above the main window's ends too: a message box or dialog left
    // open (its owner any window) would keep the main loop, and the program, running.
    PostQuitMessage(0);
  });

  const std::unique_ptr<QSocketNotifier> stopSignals = WatchStopSignals(app);
  g_previousMessageHandler = qInstallMessageHandler(&OnQtMessage);
  CatchXlibIoErrors();
  app->OnStarted.Fire();
  // The pinyin table is parsed once the login starts (CDovraDlg::LoadForm); a
  // conversion before then parses it itself. After the login dialog's first paint the
  // heap hands back the pages the start freed.
  QTimer::singleShot(300, [] { malloc_trim(0); });
  mainWindow->DoModal();

  // Windows first, then what they used: no agent, menu or picture is released while a
  // window that may call it still exists, and the skin goes after every form.
  app->SetMainDialog(nullptr);
  DisconnectCallWindows();
  delete mainWindow;
  DestroyStartupWindows();
  DisconnectConferenceWindows();
  CContactsInfoForm::CloseAll();
  if (CPersonalInfoForm* profile = CPersonalInfoForm::Existing()) profile->CloseForm();
  ConversationAgent::DestroyInstance();
  GroupAgent::DestroyInstance();
  OrgAgent::DestroyInstance();
  SubscribeAgent::DestroyInstance();
  CloseMenuDialogs();
  UCAgentListener::DestroyInstance();
  AgentBundle::DestroyInstance();
  UIAgentImpl::DestroyInstance();
  UIAgent_FileTransfer::DestroyInstance();
  UIDataModule::DestroyInstance();
  PopupMenuManager::DestroyInstance();
  SkinImageCache::DestroyInstance();
  DataModule_IniConfig::DestroyInstance();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  FreeSkin(skin);

  UninitAllModules();
  LogText(u"Program exit");
  Logger::DestroyInstance();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();  // the process ends without static destruction
#endif
  ExitProcessNow(0);
}

int RunShell(const std::function<void()>& started) {
  RegisterAllModules();
  CMyApp* app = CMyApp::Instance();
  if (!app->Start()) return 0;  // the running instance was told to come to the front
  SetInstallRoot(GetInstallRoot());
  InstallShellCrashFilter(false, nullptr);
  SetProgramVersionText(GetPrivateProfileString(u"DovraDlg", u"Version", u"", 1024,
                                                GetInstallRoot() + u"/language/stringResource.ini"));
  InitAllModules();

  // The call module reports the exit's event 11 itself.
  StartTelephony();

  ModalLoop mainDialog;
  app->SetMainDialog([&mainDialog](int result) { mainDialog.End(result); });
  const std::unique_ptr<QSocketNotifier> stopSignals = WatchStopSignals(app);

  app->OnStarted.Fire();
  if (started) started();
  mainDialog.Run();

  UninitAllModules();
  LogText(u"Program exit");
  Logger::DestroyInstance();
  ExitProcessNow(0);  // or the status a failure raised
}
