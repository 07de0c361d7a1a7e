// The headless client as a scripted peer for the messaging end-to-end tests. It runs
// the program's module list, adding the messaging modules when the list does not
// have them yet, and then behaves as `zalvo` with the same options.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <csignal>

#include "core/app/CMyApp.h"
#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "im/ctrl/ICtrl_Im.h"
#include "im/ctrl/ImModules.h"
#include "im/proto/CProto_Im.h"
#include "platform/base/ProcessExit.h"
#include "ui/shell/HeadlessClient.h"
#include "ui/shell/HeadlessOnlineFiles.h"
#include "ui/shell/ModuleList.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// The call module's part of the exit, as the shell stands in for it.
struct CallModuleExit {
  void OnExit() {
    QTimer::singleShot(100, [] { GetModule<IApp>()->EventDone(kExitEventCallModuleStopped); });
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  AddHeadlessOptions(parser);
  AddOnlineFileOptions(parser);
  parser.process(qapp);
  HeadlessOptions options = ReadHeadlessOptions(parser);
  if (options.receiptLimitMs > 0) {
    CProto_Im::SetReceiptTiming(std::min<uint32_t>(options.receiptLimitMs / 2 + 1, 20000),
                                options.receiptLimitMs);
  }

  RegisterAllModules();
  if (!ModuleRegistry::Find(typeid(ICtrl_Im))) RegisterImModules();
  CMyApp* app = CMyApp::Instance();
  if (!app->Start()) return 3;
  InitAllModules();
  CallModuleExit callExit;
  app->OnExit.Connect(MakeDelegate(&callExit, &CallModuleExit::OnExit));
  app->SetMainDialog([](int) { QCoreApplication::quit(); });
  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, [app] {
    if (g_stop) {
      g_stop = 0;
      app->RequestExit();
    }
  });
  stopPoll.start(50);

  HeadlessClient headless(options);
  // Transfer stages and progress (--print-transfers), as `zalvo` prints them.
  HeadlessOnlineFiles transfers(parser);
  transfers.Start();
  app->OnStarted.Fire();
  headless.Start();
  QCoreApplication::exec();
  UninitAllModules();
  Logger::DestroyInstance();
  ExitProcessNow(0);
}
