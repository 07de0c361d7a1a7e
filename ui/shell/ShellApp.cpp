#include "ui/shell/ShellApp.h"

#include <QTimer>
#include <csignal>

#include "core/app/CMyApp.h"
#include "core/app/ProcessGlobals.h"
#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/ModalLoop.h"
#include "platform/crash/CrashHandler.h"
#include "platform/base/ProcessExit.h"
#include "platform/ini/PrivateProfile.h"
#include "ui/shell/ModuleList.h"

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;
void OnStopSignal(int) { g_stopRequested = 1; }

// Stands in for the call module's part of the exit until telephony is built: it
// stops nothing and reports event 11 after the same 100 ms.
struct CallModuleExitStandIn {
  void OnExit() {
    QTimer::singleShot(100, [] { GetModule<IApp>()->EventDone(kExitEventCallModuleStopped); });
  }
};

}  // namespace

int RunShell(const std::function<void()>& started) {
  RegisterAllModules();
  CMyApp* app = CMyApp::Instance();
  if (!app->Start()) return 0;  // the running instance was told to come to the front
  SetInstallRoot(GetInstallRoot());
  InstallCrashHandler(GetInstallRoot());
  SetProgramVersionText(GetPrivateProfileString(u"DovraDlg", u"Version", u"", 1024,
                                                GetInstallRoot() + u"/language/stringResource.ini"));
  InitAllModules();

  static CallModuleExitStandIn callExit;
  app->OnExit.Connect(MakeDelegate(&callExit, &CallModuleExitStandIn::OnExit));

  ModalLoop mainDialog;
  app->SetMainDialog([&mainDialog](int result) { mainDialog.End(result); });
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, [app] {
    if (g_stopRequested) {
      g_stopRequested = 0;
      app->RequestExit();
    }
  });
  stopPoll.start(100);

  app->OnStarted.Fire();
  if (started) started();
  mainDialog.Run();

  stopPoll.stop();
  UninitAllModules();
  Logger::DestroyInstance();
  ExitProcessNow(0);
}
