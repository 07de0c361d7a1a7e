#include "ui/shell/ShellApp.h"

#include <QTimer>
#include <csignal>
#include <malloc.h>

#include <thread>

#include "core/app/CMyApp.h"
#include "core/app/ProcessGlobals.h"
#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/MessageLoop.h"
#include "platform/base/ModalLoop.h"
#include "platform/crash/CrashHandler.h"
#include "platform/base/PrivateFiles.h"
#include "platform/base/ProcessExit.h"
#include "platform/base/TextConv.h"
#include "platform/ini/PrivateProfile.h"
#include "ui/shell/ModuleList.h"
#include "ui/shell/StartupWindows.h"
#include "ui/shell/TelephonyStart.h"
#include "platform/skin/SkinHelpers.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebPrewarm.h"
#include "core/util/UrlHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/dialogs/contact/CContactsInfoForm.h"
#include "ui/dialogs/profile/CPersonalInfoForm.h"
#include "ui/shell/agents/UIAgent_FileTransfer.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConversationAgent.h"
#include "ui/shell/agents/GroupAgent.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/shell/mainwindow/SettingsHooks.h"
#include "ui/shell/mainwindow/LoggedInIdle.h"
#include "platform/sip/SipLoader.h"
#include "core/pinyin/CHz2Py.h"
#include "ui/dialogs/hotkey/CHotKeySetForm.h"
#include "ui/dialogs/tenement/CCreateTenementForm.h"
#include "ui/dialogs/update/CUpdateForm.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/dialogs/picker/MenuDialogs.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/shell/settings/StringResource.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/windows/conf/ConfWindowWiring.h"
#include "ui/windows/call/CallWindowWiring.h"
#include "telephony/agent/SessionGlobals.h"

#include <QCoreApplication>
#include <tinyxml.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;
void OnStopSignal(int) { g_stopRequested = 1; }

// Ends the main loop on SIGINT and SIGTERM through the normal exit, as a user would.
void PollStopSignals(QTimer& stopPoll, IApp* app) {
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  QObject::connect(&stopPoll, &QTimer::timeout, [app] {
    if (g_stopRequested) {
      g_stopRequested = 0;
      app->RequestExit();
    }
  });
  stopPoll.start(100);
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
  SetLoggedInIdleTask([] {
    CreateStartupWindows();
    WY::PreloadSipLibrary();
    // The first chat then finds the engine and its renderer running.
    PrewarmWebEngine(PathToFileUrl(GetInstallRoot() + u"/res/recordViewer.html"));
  });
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
    mainWindow->EndForExit(result);
    // Every modal loop above the main window's ends too: a message box or dialog left
    // open (its owner any window) would keep the main loop, and the program, running.
    PostQuitMessage(0);
  });

  QTimer stopPoll;
  PollStopSignals(stopPoll, app);
  app->OnStarted.Fire();
  // The pinyin table is parsed once the login starts (CDovraDlg::LoadForm); a
  // conversion before then parses it itself. After the login dialog's first paint the
  // heap hands back the pages the start freed.
  QTimer::singleShot(300, [] { malloc_trim(0); });
  mainWindow->DoModal();
  stopPoll.stop();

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
  QTimer stopPoll;
  PollStopSignals(stopPoll, app);

  app->OnStarted.Fire();
  if (started) started();
  mainDialog.Run();

  stopPoll.stop();
  UninitAllModules();
  Logger::DestroyInstance();
  ExitProcessNow(0);
}
